// Where the characters of a UTF-8 text start: the plain list of their byte offsets, and a compact
// index of them (about one byte per character) that the text edits keep over their text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellumary::toolkit {

// The character at byte `at` (U+FFFD for an ill-formed sequence) and its length in bytes.
[[nodiscard]] char32_t decode_scalar(std::string_view utf8, std::size_t at, std::size_t& length);

// Byte offsets of the text's characters and of its end; an ill-formed sequence counts as one.
[[nodiscard]] std::vector<std::uint32_t> character_starts(std::string_view utf8);
// How many characters the text holds, counted as `character_starts` counts them.
[[nodiscard]] std::size_t character_count(std::string_view utf8);

// The byte offsets of a text's characters and of its end, as `character_starts` gives them, kept
// as one 32-bit base for each block of 64 characters and one byte for each character: its offset
// from its block's base. Texts up to 4 GiB.
class CharacterStarts {
public:
    // The characters of an empty text: none, the end at byte 0.
    CharacterStarts() = default;
    explicit CharacterStarts(std::string_view utf8);

    // How many characters.
    [[nodiscard]] std::size_t size() const { return offsets_.size(); }
    // The byte where character `i` starts; `i == size()` gives the text's end.
    [[nodiscard]] std::uint32_t operator[](std::size_t i) const {
        return i == size() ? end_ : bases_[i / block] + offsets_[i];
    }
    [[nodiscard]] std::uint32_t back() const { return end_; }
    // The first character starting at or after `byte` (`size()` when none does).
    [[nodiscard]] std::size_t char_of_byte(std::size_t byte) const;

    // Puts the characters of `utf8` before character `at`: found from their lead bytes when the
    // text is well-formed, else as `character_starts` counts them.
    void insert(std::size_t at, std::string_view utf8, bool well_formed);
    // Takes out the characters from `first` up to `last`.
    void erase(std::size_t first, std::size_t last);

private:
    static constexpr std::size_t block = 64;

    void make_room(std::size_t characters);
    void to_lengths(std::size_t from);
    void from_lengths(std::size_t from, std::uint32_t start);

    // Why a byte holds each offset: a well-formed character takes at most 4 bytes and an
    // ill-formed sequence, counted as one character, at most 3 (`decode_scalar` stops at the
    // first byte that cannot continue it, and a lead byte asks for at most 3 more). So the last
    // of a block's 64 characters starts at most 63 × 4 = 252 bytes after the block's first.
    std::vector<std::uint32_t> bases_;
    std::vector<std::uint8_t> offsets_;
    std::uint32_t end_ = 0;
};

}  // namespace vellumary::toolkit
