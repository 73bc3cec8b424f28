// Stepping through UTF-8 text one code point at a time, for the text rules of this folder.
// An ill-formed byte is one step of its own and reads as U+FFFD.
#pragma once

#include "core/base/unicode.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumary::utf8_walk {

struct Step {
    char32_t code_point;
    std::size_t length;  // bytes, at least 1
};

[[nodiscard]] inline Step at(std::string_view text, std::size_t offset) {
    const auto first = static_cast<unsigned char>(text[offset]);
    if (first < 0x80) return {first, 1};
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    auto next = static_cast<int32_t>(offset);
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, next, length, c);
    return {static_cast<char32_t>(c), static_cast<std::size_t>(next) - offset};
}

// The code point that ends just before `offset` and where it starts.
struct BackStep {
    char32_t code_point;
    std::size_t start;
};

[[nodiscard]] inline BackStep before(std::string_view text, std::size_t offset) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto start = static_cast<int32_t>(offset);
    UChar32 c = 0;
    U8_PREV_OR_FFFD(bytes, 0, start, c);
    return {static_cast<char32_t>(c), static_cast<std::size_t>(start)};
}

// White_Space without a library call for ASCII, which most text is.
[[nodiscard]] inline bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return unicode::is_white_space(c);
}

// Appends one code point; the caller passes only scalar values.
inline void append(std::string& out, char32_t code_point) { unicode::append_utf8(out, code_point); }

}  // namespace vellumary::utf8_walk
