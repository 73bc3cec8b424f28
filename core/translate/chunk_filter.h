// The filter of one part's streamed answer when a text goes out in parts: drops a language tag
// ("[en]", "[pt-BR]") that the model put in front, and holds back white space at the end so that
// the part's own separator is what comes between two translated parts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

namespace chunk_filter {

// Whether the text begins (after white space) with a language tag; when it does, the byte
// offset behind the tag and the white space that follows it.
[[nodiscard]] std::optional<std::size_t> tag_end(std::string_view text);

}  // namespace chunk_filter

struct ChunkFilter {
    std::string head;     // the answer's beginning while the tag is undecided
    std::string pending;  // white space held back from the end of what was given out
    bool decided = false;

    // A filter that only holds back trailing white space.
    [[nodiscard]] static ChunkFilter without_tag() { return ChunkFilter{{}, {}, true}; }

    // Joins the held white space and the piece; gives all but the new trailing white space.
    [[nodiscard]] std::string push(std::string_view piece);

    // Ends the answer: an undecided head goes out without its tag; trailing white space is dropped.
    [[nodiscard]] std::string finish();

    // One streamed piece through the tag decision and then `push`.
    [[nodiscard]] std::string filter(std::string_view piece);
};

}  // namespace vellumary
