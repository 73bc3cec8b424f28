// Decoding PNG, JPEG and WebP under fixed limits. The orientation tag is not applied here.
#pragma once

#include "core/vision/header.h"
#include "core/vision/picture.h"

#include <cstdint>
#include <optional>

namespace vellumary::decode {

inline constexpr uint32_t max_side = 64'000'000;
// What the decoder may allocate for its own work, and the size of the decoded picture.
inline constexpr uint64_t max_decoder_bytes = 256'000'000;
inline constexpr uint64_t max_picture_bytes = 256'000'000;

// Any failure, and any limit passed, gives none. Safe on any bytes.
[[nodiscard]] std::optional<Picture> decode(header::Bytes bytes, ImageFormat format);

}  // namespace vellumary::decode
