// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vellumary::base64 {

[[nodiscard]] std::string encode(std::span<const unsigned char> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

}  // namespace vellumary::base64
