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

}  // namespace vellumary::unicode
