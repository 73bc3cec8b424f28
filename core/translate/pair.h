// Pair mode's language tag ("[xx]" at the very start of an answer): the gate that keeps it off
// the screen while the answer streams, and its reading once the answer is complete.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

// What the application shows of a finished text job.
struct FinishedAnswer {
    std::string text;  // without the tag
    std::string detected_language;  // empty when none was detected
    std::string target_language;    // the language the answer is in
    std::optional<std::string_view> warning;

    friend bool operator==(const FinishedAnswer&, const FinishedAnswer&) = default;
};

namespace pair {

inline constexpr std::string_view missing_tag_warning =
    "[Translate] Pair mode: no [xx] tag in the model output \u2014 direction assumed to be the primary target, "
    "metadata may be wrong.";

struct TagPrefix {
    bool found = false;
    std::size_t rest = 0;  // behind the tag and its white space; the text's length without a tag
};

// "[", two ASCII letters, "]" as the text's first four bytes.
[[nodiscard]] TagPrefix tag_prefix(std::string_view text);

struct TagRead {
    std::string rest;
    std::optional<std::string> tag;  // the two letters in ASCII lower case

    friend bool operator==(const TagRead&, const TagRead&) = default;
};

// The answer behind its tag (leading white space removed) and the tag; else the whole answer.
[[nodiscard]] TagRead read_tag(std::string_view answer);

// Kept for one job: holds the first pieces back until it is clear whether a tag leads.
struct TagGate {
    std::string held;
    bool decided = false;

    // The text that may be shown now, possibly empty.
    [[nodiscard]] std::string push(std::string_view piece);

    // At the end of the answer: what is still held, without a complete tag.
    [[nodiscard]] std::string release();
};

}  // namespace pair

}  // namespace vellumary
