// The main screen's top strip: the brand mark, the tagline and the maker badge while there is
// room, and the history, usage and settings buttons.
#include <array>
#include <cmath>
#include <numbers>

#include "core/i18n/i18n.h"
#include "src/display/toolkit/galley_cache.h"
#include "src/screens/main_window.h"
#include "src/display/widgets/logo.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::main_window {

namespace {

using toolkit::Rect;
using toolkit::Vec2;
using widgets::Palette;

constexpr std::string_view product_name = "Vellumary";
constexpr std::string_view maker_name = "Orbenfeld";
constexpr float button_side = 32;
constexpr float icon_stroke = 1.8f;
constexpr std::uint8_t button_radius = 7;
// The leftmost button starts 120 from the right edge; the other 12 keep the middle part clear of
// it. Moving the buttons in header() means changing this too.
constexpr float buttons_room = 132;
// Without a font baseline at hand, a line's baseline counts at this share of its height.
constexpr float baseline_share = 0.8f;

// Selects the painter in header_button(); a new icon needs a case in that switch.
enum class Icon : uint8_t { Clock, Bars, Gear };

toolkit::Stroke stroke(float width, widgets::Rgba colour) { return {width, colour}; }

// A ring with two hands from its centre. As y grows downwards, the first hand points straight up
// and the second to the right and slightly down.
void paint_clock(toolkit::Painter& painter, Vec2 c, widgets::Rgba colour) {
    painter.add(toolkit::CircleShape{c, 8.5f, {0, 0, 0, 0}, stroke(icon_stroke, colour)});
    painter.add(toolkit::LineShape{c, {c.x, c.y - 5}, stroke(icon_stroke, colour)});
    painter.add(toolkit::LineShape{c, {c.x + 4.2f, c.y + 1.6f}, stroke(icon_stroke, colour)});
}

void paint_bars(toolkit::Painter& painter, Vec2 c, widgets::Rgba colour) {
    // The tallest bar rises 11 from this line, from c.y + 5.5 to c.y - 5.5, which centres the icon
    // on `c`.
    const float base = c.y + 5.5f;
    constexpr std::array<std::pair<float, float>, 3> bars{{{-6, 5}, {0, 11}, {6, 8}}};
    // Pairs are the offset from the centre and the height. The base line is painted after the bars
    // and covers their feet.
    for (const auto& [dx, rise] : bars) {
        painter.add(toolkit::LineShape{{c.x + dx, base}, {c.x + dx, base - rise}, stroke(2.4f, colour)});
    }
    painter.add(toolkit::LineShape{{c.x - 9, base}, {c.x + 9, base}, stroke(1.6f, colour)});
}

// There is no cut-out: the hole is a disc in the colour of the button behind it, so the caller has
// to pass that colour in.
void paint_gear(toolkit::Painter& painter, Vec2 c, widgets::Rgba colour, widgets::Rgba hole) {
    for (int k = 0; k < 8; ++k) {
        // Eight teeth, 45 degrees apart. For k = 2 the direction is (0, 1), a tooth pointing down.
        const float angle = static_cast<float>(k) * std::numbers::pi_v<float> / 4;
        const Vec2 dir{std::cos(angle), std::sin(angle)};
        painter.add(toolkit::LineShape{c + dir * 5, c + dir * 9, stroke(3.2f, colour)});
    }
    // The order matters: this disc of radius 6.6 hides the teeth's inner ends, which start at 5,
    // and the hole then goes on top of the disc.
    painter.add(toolkit::CircleShape{c, 6.6f, colour, {}});
    painter.add(toolkit::CircleShape{c, 2.6f, hole, {}});
}

// Handles one button at a fixed place: input first, then the surface, the icon and the message.
// `message` is taken by value and moved into the queue on a click.
void header_button(toolkit::Ui& ui, Rect rect, std::string_view name, std::string_view label_key, Icon icon,
                   UiMessage message, std::vector<UiMessage>& messages) {
    toolkit::Context& ctx = ui.ctx();
    const Palette& palette = widgets::current_palette(ctx);
    // The id uses `name` and not the translated label, so it survives a change of language. The
    // three names must differ.
    toolkit::Response response = ui.interact(rect, ui.id().with("header").with(name), toolkit::Sense::click_and_focus());
    ctx.access().report(response, toolkit::AccessRole::Button, i18n::tr(label_key));
    const widgets::HoverState state = widgets::hover_progress(ctx, response);
    const auto colours = widgets::secondary_surface(palette, state.hover);
    toolkit::Painter painter = ui.painter();
    // The icon is centred on the rectangle returned here, not on `rect`, so that it follows the
    // surface when that moves.
    const Rect surface = widgets::paint_surface(painter, palette, rect, toolkit::Rounding::same(button_radius), colours.top,
                                                colours.bottom, std::nullopt, state.hover, state.press);
    widgets::focus_ring(ui, response, rect, button_radius);
    const bool active = response.hovered || response.is_pointer_button_down_on;
    const widgets::Rgba colour = active ? palette.text : palette.text_secondary;
    const Vec2 c = surface.center();
    switch (icon) {
        case Icon::Clock: paint_clock(painter, c, colour); break;
        case Icon::Bars: paint_bars(painter, c, colour); break;
        // The hole takes the surface's top colour, which changes with the hover progress, so it
        // keeps up with the button's fade.
        case Icon::Gear: paint_gear(painter, c, colour, colours.top); break;
    }
    if (state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    if (response.clicked) messages.push_back(std::move(message));
}

std::shared_ptr<const toolkit::Galley> brand_mark(toolkit::Fonts& fonts, const Palette& palette) {
    // The job is a reference into the font cache, so it is filled in place and laid out at once.
    toolkit::LayoutJob& job = fonts.galleys().blank_probe();
    job.text.assign(product_name);
    const toolkit::FontId font{std::string(widgets::FONT_TITLE), 23};
    // The ranges are byte offsets, end excluded: "Ve" in the brand colour and "llumary" in the
    // text colour. Together they must cover the whole name, and the split must not fall inside a
    // multi-byte character.
    job.sections.push_back({0, 2, font, palette.brand, 0});
    job.sections.push_back({2, job.text.size(), font, palette.text, 0});
    return toolkit::layout_probe(fonts, job);
}

// The edge copy: black 1 point above in the dark theme, white 1 point below in the light one.
void paint_with_edge(toolkit::Painter& painter, bool dark, Vec2 pos, const std::shared_ptr<const toolkit::Galley>& galley,
                     widgets::Rgba colour) {
    // Premultiplied values: black at 60 percent (153 of 255), or white at about 45 percent (115 of
    // 255).
    const widgets::Rgba edge = dark ? widgets::Rgba{0, 0, 0, 153} : widgets::Rgba{115, 115, 115, 115};
    widgets::paint_galley_faded(painter, edge, dark ? -1.0f : 1.0f, pos, galley, colour);
}

// Position of the tagline, worked out in header(). `baseline` is the brand mark's, so the two
// texts sit on one line despite their different sizes.
struct Middle {
    float left = 0;
    float centre = 0;
    float baseline = 0;
};

void paint_tagline(toolkit::Ui& ui, const Middle& middle, const std::shared_ptr<const toolkit::Galley>& tag) {
    const bool dark = ui.ctx().dark_mode();
    const Palette& palette = widgets::current_palette(ui.ctx());
    const Vec2 pos{middle.left, middle.baseline - tag->size().y * baseline_share};
    toolkit::Painter painter = ui.painter();
    paint_with_edge(painter, dark, pos, tag, palette.text_muted);
    // The text is painted directly and has no widget of its own, so this hover area exists to
    // report it to accessibility tools.
    toolkit::Response response = ui.interact(Rect::from_min_size(pos, tag->size()), ui.id().with("header-tagline"),
                                             toolkit::Sense::hover());
    ui.ctx().access().report(response, toolkit::AccessRole::Label, i18n::tr("AppTagline"));
}

// Draws as much of the maker badge as the plan allows: Full puts the small text before it, Logo
// leaves out the name and Nothing draws nothing.
void maker_block(toolkit::Ui& ui, MakerBlock block, float left, float centre, float by_width, std::vector<UiMessage>& messages) {
    const Palette& palette = widgets::current_palette(ui.ctx());
    float x = left;
    if (block == MakerBlock::Full) {
        auto by = widgets::tiny_label_job(ui.ctx(), i18n::tr("BrandBy"), palette.text_muted, widgets::MUTED_LETTER_SPACING);
        // On the maker name's baseline: the name sits centred in the 30 px badge.
        const float name_height = toolkit::layout_simple(ui.ctx().fonts(), maker_name, widgets::strong(13), palette.text)
                                      ->size().y;
        // Comes to 0.3 of the name's height below the centre. A name 20 high has its baseline at
        // centre + 6, and small text 10 high then starts at centre - 2.
        const float baseline = centre - name_height / 2 + name_height * baseline_share;
        toolkit::Painter painter = ui.painter();
        paint_with_edge(painter, ui.ctx().dark_mode(), {x, baseline - by->size().y * baseline_share}, by, palette.text_muted);
        // Uses the rounded-up width that header() gave to the plan, so drawing and planning agree
        // on the space taken.
        x += by_width + 6;
    }
    if (block == MakerBlock::Nothing) return;
    const std::optional<std::string_view> name =
        block == MakerBlock::Logo ? std::nullopt : std::optional<std::string_view>(maker_name);
    // Measured with the same optional name that is drawn, so the slot fits the badge with or
    // without it.
    const Vec2 size = widgets::badge_size(ui.ctx().fonts(), name);
    toolkit::Ui slot = ui.child_with_id(Rect::from_min_size({x, centre - size.y / 2}, size), toolkit::Direction::LeftToRight,
                                        ui.id().with("header-maker"));
    if (widgets::logo(slot, name, i18n::tr("BrandSiteLink")).clicked) messages.push_back(UiMessage{UiMessage::OpenSite{}});
}

}  // namespace

// The mark is anchored left and the buttons right, and both are drawn whatever the width. The
// tagline and the maker badge share what remains between them, so the mark has to be laid out
// before that space can be measured.
void header(toolkit::Ui& ui, Rect strip, std::vector<UiMessage>& messages) {
    toolkit::Context& ctx = ui.ctx();
    toolkit::Fonts& fonts = ctx.fonts();
    const Palette& palette = widgets::current_palette(ctx);
    const float x0 = strip.min.x;
    const float x1 = strip.max.x;
    const float cy = strip.center().y;
    toolkit::Painter painter = ui.painter();
    // The dot spans x0 to x0 + 12, which leaves 8 before the mark at x0 + 20.
    painter.add(toolkit::CircleShape{{x0 + 6, cy + 1}, 6, palette.highlight, {}});
    const auto mark = brand_mark(fonts, palette);
    const float mark_top = cy - mark->size().y / 2;
    painter.galley({x0 + 20, mark_top}, mark, palette.text);

    const float top = cy - button_side / 2;
    // Offsets of 120, 76 and 32 place buttons 32 wide with gaps of 12, the last one flush with the
    // right edge.
    header_button(ui, Rect::from_min_size({x1 - 120, top}, {button_side, button_side}), "history", "HistoryBtn", Icon::Clock,
                  UiMessage{UiMessage::OpenHistory{}}, messages);
    header_button(ui, Rect::from_min_size({x1 - 76, top}, {button_side, button_side}), "usage", "UsageBtn", Icon::Bars,
                  UiMessage{UiMessage::OpenUsage{}}, messages);
    header_button(ui, Rect::from_min_size({x1 - 32, top}, {button_side, button_side}), "settings", "SettingsBtn", Icon::Gear,
                  UiMessage{UiMessage::OpenPreferences{}}, messages);

    const float middle_left = x0 + 20 + mark->size().x + 16;
    // With a strip from 0 to 700 and a mark 110 wide, the middle starts at 146 and has 700 - 132 -
    // 146 = 422 free. A strip of 260 would give -18, which becomes 0.
    const float free = std::max(x1 - buttons_room - middle_left, 0.0f);
    // Measured with the same text and letter spacing that maker_block() draws, and rounded up so
    // that the plan does not count too little room.
    const float by = std::ceil(widgets::tiny_label_job(ctx, i18n::tr("BrandBy"), palette.text_muted,
                                                      widgets::MUTED_LETTER_SPACING)->size().x);
    const float badge = widgets::small_label_width(fonts, maker_name);
    const auto tag = widgets::muted_line(ctx, ctx.style(), i18n::tr("AppTagline"));
    const float tag_width = std::ceil(tag->size().x);
    const HeaderPlan plan = header_plan(free, by, badge, tag_width);
    float left = middle_left;
    if (plan.tagline) {
        paint_tagline(ui, {left, cy, mark_top + mark->size().y * baseline_share}, tag);
        // The badge starts 16 after the tagline, on a step of 1/32. A tagline measuring 120.3
        // counts as 121 and moves `left` by 137.
        left += std::round((tag_width + 16) * 32) / 32;
    }
    maker_block(ui, plan.maker, left, cy, by, messages);
}

}  // namespace vellumary::main_window
