// The maker's badge: the embedded logo, decoded once per process and reduced to the display's
// exact pixel size by an alpha-weighted box filter, beside the maker's name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "src/platform/png_image.h"
#include "src/display/toolkit/fonts.h"
#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::widgets {

inline constexpr float LOGO_POINTS = 24;
inline constexpr toolkit::Vec2 BADGE_WITHOUT_NAME{46, 30};
inline constexpr std::string_view LOGO_TEXTURE_NAME = "orbenfeld-logo";
inline constexpr std::string_view LOGO_ID_SOURCE = "vlm-orbenfeld-logo";
inline constexpr std::string_view LOG_TARGET = "Vellumary::ui::widgets";

// The logo's side in physical pixels at this display scale, at least 1.
[[nodiscard]] std::uint32_t logo_pixels(float pixels_per_point);
// The badge: 46 × 30 without a name, else 52 px wider than the name at strong 13, rounded up.
[[nodiscard]] toolkit::Vec2 badge_size(toolkit::Fonts& fonts, std::optional<std::string_view> name);
// Reduces an RGBA image (unmultiplied) to n × n: colour the alpha-weighted mean of each box,
// alpha the plain mean.
[[nodiscard]] std::vector<std::uint8_t> box_filter(const png::RgbaImage& source, std::uint32_t n);
// Decodes logo bytes, logging a warning when they are unreadable.
[[nodiscard]] std::optional<png::RgbaImage> decode_logo_bytes(std::span<const unsigned char> bytes);
// The embedded logo, decoded on first use; none when it could not be read.
[[nodiscard]] const std::optional<png::RgbaImage>& decode_logo();

// Where the logo's texture is kept for a side of n physical pixels.
[[nodiscard]] toolkit::Id logo_texture_id(std::uint32_t n);
// The logo texture for n pixels, made (and remembered, also when there is none) on first use.
// `decoded` gives the logo image; the badge passes decode_logo.
[[nodiscard]] std::shared_ptr<const toolkit::Texture> logo_texture(
    toolkit::Context& ctx, std::uint32_t n, const std::optional<png::RgbaImage>& (*decoded)() = decode_logo);

// The maker's badge: the accent surface, the logo and, when given, the name beside it.
toolkit::Response logo(toolkit::Ui& ui, std::optional<std::string_view> name, std::string_view accessible_label);

}  // namespace vellumary::widgets
