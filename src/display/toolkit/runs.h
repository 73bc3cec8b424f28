// Splitting a text into runs that shape together: one font of the fallback chain, one script and
// one bidi level each, a character cluster cut between runs only where no font holds it whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace vellumary::toolkit {

struct TextRun {
    std::size_t begin = 0;  // byte range in the text
    std::size_t end = 0;
    std::uint32_t script = 0;  // ISO 15924 tag, four letters packed as HarfBuzz packs them
    std::uint8_t level = 0;    // bidi embedding level: odd runs right to left
    std::uint16_t font = 0;    // the font's place in its family's chain
    [[nodiscard]] bool right_to_left() const { return (level & 1) != 0; }
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// The fonts of the chain that should draw a cluster's characters (the caller's fallback rule), given
// the font of the run before it: `fonts` holds one place per character of `cluster`, base first.
using FontChooser = std::function<void(std::u32string_view cluster, std::uint16_t before, std::span<std::uint16_t> fonts)>;

// The runs of text[begin, end). `levels` holds one bidi level per byte from `begin` on, or is empty
// for left-to-right text. Characters of no script of their own (spaces, digits, punctuation,
// emoji) join the script around them.
[[nodiscard]] std::vector<TextRun> split_runs(std::string_view text, std::size_t begin, std::size_t end,
                                              std::span<const std::uint8_t> levels, const FontChooser& choose);

// Whether a character belongs to the cluster before it: marks, joiners, variation selectors, emoji
// modifiers and tags.
[[nodiscard]] bool continues_cluster(char32_t c);

}  // namespace vellumary::toolkit
