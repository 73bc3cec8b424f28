// PNG and JPEG encoding of 8-bit pictures.
#pragma once

#include "core/vision/picture.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace vellumary::encode {

inline constexpr int jpeg_quality = 90;

// An 8-bit grey, RGB or RGBA picture as a PNG at the fast compression level, each row's filter chosen
// adaptively. None for any other layout or a failure.
[[nodiscard]] std::optional<std::vector<uint8_t>> png(const Picture& picture);

enum class PngFailure : uint8_t { Failed, TooLarge };
// The same PNG, or TooLarge as soon as its bytes pass `byte_limit` (the rest is not encoded).
[[nodiscard]] std::expected<std::vector<uint8_t>, PngFailure> png_within(const Picture& picture, uint64_t byte_limit);

// An 8-bit RGB picture as a baseline JPEG.
[[nodiscard]] std::optional<std::vector<uint8_t>> jpeg(const Picture& picture, int quality = jpeg_quality);

}  // namespace vellumary::encode
