// Colour arithmetic on premultiplied 8-bit colours; every result is stored as bytes before reuse.
#pragma once
#include "src/display/toolkit/geometry.h"

namespace vellumary::widgets {

using toolkit::Rgba;

[[nodiscard]] Rgba mix(Rgba a, Rgba b, float t);
[[nodiscard]] Rgba lighten(Rgba c, float s);
[[nodiscard]] Rgba darken(Rgba c, float s);
// The colour made k times as opaque.
[[nodiscard]] Rgba scale(Rgba c, float k);
// Each channel multiplied by a / 255, rounded.
[[nodiscard]] Rgba coverage(Rgba c, std::uint8_t a);

}  // namespace vellumary::widgets
