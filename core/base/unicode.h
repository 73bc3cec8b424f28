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

// C0, DEL and C1: the characters a terminal or a log reader may act on.
[[nodiscard]] constexpr bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// How a debug form shows bytes that are not UTF-8.
enum class IllFormedBytes { Replaced, Hex };

// Appends the text in double quotes as a debug form shows it: quote, backslash and the common
// controls by their letters, other control characters as \u{..}, each ill-formed sequence as
// U+FFFD or each of its bytes as \x..; the rest as is.
void append_debug_quoted(std::string& out, std::string_view text, IllFormedBytes ill_formed);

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
