// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

namespace vellumary::base64 {

[[nodiscard]] std::string encode(std::span<const unsigned char> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// Strict decoding: standard alphabet only, no white space; "=" only fills the last group and may
// be left out; a lone final symbol or non-zero leftover bits fail. None on any failure.
[[nodiscard]] std::optional<std::vector<unsigned char>> decode(std::string_view text);

}  // namespace vellumary::base64
