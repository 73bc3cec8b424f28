// One scanned page as an image for a vision model: a grey or RGB PNG, or a JPEG when the PNG is
// too large, the longer side at most 2048 pixels and the bytes within 4 MiB.
#pragma once

#include "core/documents/pages.h"
#include "core/documents/pdf/raster_rules.h"
#include "src/services/pdf/mupdf.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace vellumary::pdf_raster {

using Deadline = std::chrono::steady_clock::time_point;

// None when the deadline has passed before an attempt, the page is out of range or has no size,
// the rasteriser fails, or no attempt's encoding fits.
// One attempt's opaque RGBA pixels encoded: a grey or RGB PNG within the byte limit, else a JPEG
// within it; none when neither fits or the encoders fail.
[[nodiscard]] std::optional<ScannedPage> encode_pixels(std::span<const uint8_t> rgba, PixelSize size, uint64_t index);

[[nodiscard]] std::optional<ScannedPage> render_page(const mupdf::Document& document, int index, Deadline deadline);

}  // namespace vellumary::pdf_raster
