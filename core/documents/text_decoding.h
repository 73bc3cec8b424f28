// Decoders of the encodings a text file may come in besides UTF-8. None of them fails: what
// cannot be decoded becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vellumary::text {

// A low surrogate after a high one makes one character; any other surrogate and an odd last
// byte become U+FFFD.
[[nodiscard]] std::string decode_utf16(std::string_view bytes, bool little_endian);

// Surrogates and values above U+10FFFF become U+FFFD, and so do 1 to 3 bytes left at the end.
[[nodiscard]] std::string decode_utf32(std::string_view bytes, bool little_endian);

// The WHATWG windows-1252 index; its five unassigned bytes keep their own value.
[[nodiscard]] std::string decode_windows_1252(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD.
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

}  // namespace vellumary::text
