/*
 * Paints the clickable logo badge, with or without a name beside the picture. The embedded PNG is
 * decoded once, shrunk by box_filter to the exact number of device pixels needed, and kept as a
 * texture in the context's memory under an id for that size. Later frames at the same scale find
 * the stored texture and skip both decoding and filtering. If the picture cannot be read, the
 * badge still appears and works without it.
 */
#include "src/display/widgets/logo.h"

#include <algorithm>
#include <cmath>

#include "core/base/log.h"
#include "embedded/maker_logo.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {

std::uint32_t logo_pixels(float pixels_per_point) {
    const float n = std::round(LOGO_POINTS * pixels_per_point);
    // Written as a negated comparison so that NaN lands here along with zero and negative sizes.
    // This and the cap of 4096 come before the cast, which is undefined for values out of range.
    if (!(n >= 1)) return 1;
    return n > 4096 ? 4096 : static_cast<std::uint32_t>(n);
}

toolkit::Vec2 badge_size(toolkit::Fonts& fonts, std::optional<std::string_view> name) {
    if (!name) return BADGE_WITHOUT_NAME;
    return {small_label_width(fonts, *name), BADGE_WITHOUT_NAME.y};
}

// Averages the block of source pixels under each output pixel. Colours are weighted by their
// alpha, so the hidden colour of transparent pixels does not tint the edges; the result is not
// premultiplied.
std::vector<std::uint8_t> box_filter(const png::RgbaImage& source, std::uint32_t n) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n * 4, 0);
    const std::uint64_t w = std::max<std::uint64_t>(source.width, 1);
    const std::uint64_t h = std::max<std::uint64_t>(source.height, 1);
    const auto& px = source.rgba;
    // An index past the data reads as 0, which covers an image with a zero side or fewer bytes
    // than its size implies.
    auto channel = [&](std::uint64_t index) -> std::uint64_t { return index < px.size() ? px[index] : 0; };
    for (std::uint64_t r = 0; r < n; ++r) {
        const std::uint64_t y0 = r * h / n;
        // Blocks meet without gaps: 10 source rows into 4 give 0-2, 2-5, 5-7 and 7-10. When
        // enlarging, y0 and the next bound can be equal, so the inner max keeps at least one row
        // in the block.
        const std::uint64_t y1 = std::min(std::max((r + 1) * h / n, y0 + 1), h);
        for (std::uint64_t c = 0; c < n; ++c) {
            const std::uint64_t x0 = c * w / n;
            const std::uint64_t x1 = std::min(std::max((c + 1) * w / n, x0 + 1), w);
            std::uint64_t sa = 0, sr = 0, sg = 0, sb = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                for (std::uint64_t x = x0; x < x1; ++x) {
                    const std::uint64_t i = (y * w + x) * 4;
                    const std::uint64_t a = channel(i + 3);
                    sa += a;
                    sr += channel(i) * a;
                    sg += channel(i + 1) * a;
                    sb += channel(i + 2) * a;
                }
            }
            const std::size_t o = static_cast<std::size_t>((r * n + c) * 4);
            // One opaque red pixel and one transparent pixel give red 255 and alpha 127; a plain
            // average would have darkened the red as well. A block with no alpha stays all zero,
            // which also avoids dividing by zero.
            if (sa > 0) {
                out[o] = static_cast<std::uint8_t>(sr / sa);
                out[o + 1] = static_cast<std::uint8_t>(sg / sa);
                out[o + 2] = static_cast<std::uint8_t>(sb / sa);
            }
            const std::uint64_t area = std::max<std::uint64_t>((y1 - y0) * (x1 - x0), 1);
            out[o + 3] = static_cast<std::uint8_t>(sa / area);
        }
    }
    return out;
}

std::optional<png::RgbaImage> decode_logo_bytes(std::span<const unsigned char> bytes) {
    auto image = png::decode(bytes);
    if (!image) log::warn(LOG_TARGET, "embedded Orbenfeld logo unreadable ({})", "not a readable PNG image");
    return image;
}

const std::optional<png::RgbaImage>& decode_logo() {
    // A failed decode is kept too, so the warning is logged once and not in every frame.
    static const std::optional<png::RgbaImage> logo = decode_logo_bytes(embedded::maker_logo);
    return logo;
}

toolkit::Id logo_texture_id(std::uint32_t n) { return toolkit::Id::make(LOGO_ID_SOURCE).with(std::uint64_t{n}); }

// The decoder comes in as a function, so it runs just when no slot is stored for this size.
std::shared_ptr<const toolkit::Texture> logo_texture(toolkit::Context& ctx, std::uint32_t n,
                                                     const std::optional<png::RgbaImage>& (*decoded)()) {
    using Slot = std::shared_ptr<const toolkit::Texture>;
    const toolkit::Id id = logo_texture_id(n);
    // The test is whether a slot exists, not whether it holds a texture: a stored null means that
    // the picture was unreadable.
    if (const Slot* stored = ctx.memory().get<Slot>(id)) return *stored;
    const auto& image = decoded();
    Slot texture;
    if (image) {
        toolkit::TextureOptions options;  // linear both ways, clamped, no mipmaps
        texture = ctx.load_texture(LOGO_TEXTURE_NAME, {n, n, box_filter(*image, n)}, options);
    }
    // Stored even when null, so that a failure is not tried again at this size.
    return ctx.memory().insert(id, texture);
}

toolkit::Response logo(toolkit::Ui& ui, std::optional<std::string_view> name, std::string_view accessible_label) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    auto response = ui.allocate_exact_size(badge_size(ctx.fonts(), name), toolkit::Sense::click_and_focus());
    ctx.access().report(response, toolkit::AccessRole::Link, accessible_label);
    const HoverState state = hover_progress(ctx, response);
    Painter painter = ui.painter();
    const Rect surface = paint_surface(painter, palette, response.rect, Rounding::same(BUTTON_RADIUS), palette.accent,
                                       primary_bottom(palette, state.hover), palette.accent_shadow, state.hover, state.press);
    const float s = ctx.pixels_per_point() > 0 ? ctx.pixels_per_point() : 1.0f;
    const std::uint32_t n = logo_pixels(s);
    // Turns the rounded pixel count back into points, so that one texture pixel covers one device
    // pixel: 33 pixels at scale 1.5 are 22 points.
    const float side = static_cast<float>(n) / s;
    const toolkit::Vec2 centre{surface.min.x + 21, surface.center().y};
    // Rounds the corner in device pixels and converts back, as a corner between two pixels would
    // blur the picture. At scale 1.5, 10.2 becomes 15.3 pixels, then 15, then 10 points.
    const toolkit::Vec2 corner{std::round((centre.x - side / 2) * s) / s, std::round((centre.y - side / 2) * s) / s};
    if (auto texture = logo_texture(ctx, n)) {
        painter.add(toolkit::ImageShape{Rect::from_min_size(corner, {side, side}), texture->handle(), {{0, 0}, {1, 1}},
                                        toolkit::Rgba::white()});
    }
    if (name) {
        auto galley = layout_line(ctx.fonts(), *name, strong(13), toolkit::Rgba::white());
        if (!galley->empty()) {
            painter.multiplied_opacity(1.0f).galley({surface.min.x + 39, surface.center().y - 0.5f * galley->size().y},
                                                    galley, toolkit::Rgba::white());
        }
    }
    focus_ring(ui, response, response.rect, BUTTON_RADIUS);
    if (state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return response;
}

}  // namespace vellumary::widgets
