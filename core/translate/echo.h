// The end of a text job as the user sees it: the pair-mode tag split off, the detected and
// output languages settled, a warning when pair mode got no tag, and the refusal of an answer
// that only repeats its source (an echo).
#pragma once

#include "core/translate/errors.h"
#include "core/translate/pair.h"
#include "core/translate/prepare.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vellumary {

struct AnswerOutcome {
    struct Nothing {
        friend bool operator==(const Nothing&, const Nothing&) = default;
    };
    struct Failed {
        TranslateError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Finished {
        FinishedAnswer answer;
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    using Value = std::variant<Nothing, Failed, Finished>;

    Value value;

    friend bool operator==(const AnswerOutcome&, const AnswerOutcome&) = default;
};

namespace echo {

// Trimmed, and every inner run of white space written as one space.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);

// Whether the answer only repeats the source: tested only for a translation into a language
// other than the detected one, of a source with enough letters and an ordinary word.
[[nodiscard]] bool is_echo(std::string_view source_text, std::string_view answer_text,
                           std::string_view detected_language, std::string_view target_language);

// `error` is read only when `failed`; a failed job without one is shown as a plain failure.
[[nodiscard]] AnswerOutcome finish_answer(const RequestSummary& summary, std::string_view answer, bool failed,
                                          const JobError* error, const errors::TextLookup& texts);

}  // namespace echo

namespace pair {

// The answer of a cache hit, with the warning rule of a finished job and no echo test.
[[nodiscard]] FinishedAnswer answer_metadata(const RequestSummary& summary, std::string_view translated_text,
                                             std::string_view detected_language, std::string_view target_language);

}  // namespace pair

}  // namespace vellumary
