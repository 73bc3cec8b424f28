// UTF-8 / UTF-16 conversion and the Unicode White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace vellumary::unicode {

// Converts UTF-8 to UTF-16; each ill-formed sequence becomes U+FFFD.
[[nodiscard]] std::u16string to_utf16(std::string_view utf8);

// Converts UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::u16string_view utf16);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property (not the narrower C isspace).
[[nodiscard]] bool is_white_space(char32_t code_point);

// Removes leading and trailing White_Space characters. Ill-formed bytes are never trimmed.
[[nodiscard]] std::string_view trim(std::string_view utf8);
[[nodiscard]] std::string_view trim_start(std::string_view utf8);
[[nodiscard]] std::string_view trim_end(std::string_view utf8);

// Appends one code point as UTF-8; the caller passes only scalar values. Inline: text loops call it
// for every character.
inline void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

}  // namespace vellumary::unicode
