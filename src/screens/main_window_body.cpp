// The main screen's body: the notices stacked above the cards, the source and result cards with
// the swap button between them, and the painters they share.
#include <algorithm>
#include <cmath>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/bidi.h"
#include "src/screens/main_window.h"
#include "src/display/toolkit/areas.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::main_window {

namespace {

using toolkit::Rect;
using toolkit::Vec2;
using widgets::Palette;
using widgets::Rgba;

// Corner radius shared by the flat boxes, the hover outline and the update banner's outline, so
// these stay in step when it changes.
constexpr std::uint8_t card_radius = 20;
constexpr float card_inset = 19;
// Given both to label_width(), which sizes a button's rectangle, and to widgets::button(), which
// draws in it. Two different values would leave labels off their measured fit.
constexpr float button_padding = 16;
constexpr float row_gap = 8;
// Because the colour is premultiplied, a new alpha means rescaling the other three channels too.
constexpr Rgba update_outline{43, 63, 123, 140};  // the accent at alpha 140, premultiplied

// Rounds half up and clamps before the cast, since converting an out-of-range float to uint8_t is
// undefined. So 127.5 gives 128, -3 gives 0 and 300 gives 255.
std::uint8_t rounded_channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); }

toolkit::Rounding rounded(std::uint8_t r) { return toolkit::Rounding::same(r); }

toolkit::RectShape filled(Rect rect, std::uint8_t radius, Rgba fill) {
    return {rect, rounded(radius), fill, {}, toolkit::StrokeKind::Middle, 0};
}

// The stroke lies inside the rectangle, so a wider line does not make the box spill over the
// height its layout reserved.
toolkit::RectShape outline(Rect rect, std::uint8_t radius, float width, Rgba colour) {
    return {rect, rounded(radius), {0, 0, 0, 0}, {width, colour}, toolkit::StrokeKind::Inside, 0};
}

// One button of a right-to-left row, drawn in its own place with a stable id.
bool row_button(toolkit::Ui& ui, Rect rect, std::string_view id, std::string_view label, widgets::ButtonStyle style) {
    // The blocks that draw directly in the body share one parent id, so `id` has to tell a button
    // apart from those in other blocks as well as from its neighbour in the row.
    toolkit::Ui slot = ui.child_with_id(rect, toolkit::Direction::LeftToRight, ui.id().with("row-button").with(id));
    return widgets::button(slot, label, label, style, 0, button_padding).clicked;
}

// Rectangles from the row's right end, 8 apart, each label_width + padding wide and 34 tall.
std::vector<Rect> right_to_left(toolkit::Fonts& fonts, Rect row, const std::vector<std::string_view>& labels) {
    std::vector<Rect> rects;
    // The first label lands rightmost. With the row ending at 500 and widths 80 and 60, the
    // rectangles span 420 to 500 and 352 to 412. The row gives its right end and its top; its left
    // and bottom edges are not read, so a row too long for the space runs on to the left.
    float right = row.max.x;
    for (const std::string_view label : labels) {
        const float width = widgets::label_width(fonts, label, button_padding);
        // Rectangles come out in the order of the labels, which lets callers use one index for
        // both.
        rects.push_back({{right - width, row.min.y}, {right, row.min.y + widgets::BUTTON_HEIGHT}});
        right -= width + row_gap;
    }
    return rects;
}

// The fill goes first so that the border is painted over its edge.
void flat_box(toolkit::Ui& ui, Rect rect) {
    const Palette& palette = widgets::current_palette(ui.ctx());
    toolkit::Painter painter = ui.painter();
    painter.add(filled(rect, card_radius, palette.control));
    painter.add(outline(rect, card_radius, 1, palette.border));
}

// Lines start at the top of `clip`. The wrap width is passed separately, and it has to be the one
// the layout measured with, or the text breaks into a different number of lines than its reserved
// height holds.
void paint_text(toolkit::Ui& ui, std::string_view text, const widgets::FontId& font, float wrap, Rect clip, Rgba colour) {
    toolkit::Painter painter = ui.painter();
    (void)widgets::paint_lines(painter, clip, clip.min.y, widgets::wrapped_text(ui.ctx().fonts(), text, font, wrap), colour);
}

// Draws from sizes measured beforehand in `banner`, so spacing changed here has to be changed in
// that measurement too. The title must be present, as it is dereferenced without a check; body()
// tests it before the call.
void ollama_banner(toolkit::Ui& ui, const OllamaBannerLayout& banner, float x0, float x1, float y, float content,
                   std::vector<UiMessage>& messages) {
    const Palette& palette = widgets::current_palette(ui.ctx());
    flat_box(ui, {{x0, y}, {x1, y + banner.height}});
    // Beside the buttons the title is centred in their shared row: a row 34 high and a title 16
    // high put it 9 below the padding, at y + 21. Otherwise it starts right at the padding.
    const float title_top = banner.buttons_beside ? y + 12 + (banner.row_height - banner.title_height) / 2 : y + 12;
    paint_text(ui, *banner.title, widgets::regular(13), banner.wrap_width,
               {{x0 + 12, title_top}, {x0 + 12 + banner.wrap_width, title_top + banner.title_height}}, palette.text_secondary);
    // Stacked buttons begin 8 below the title, so a title 16 high puts them at y + 36.
    const float row_top = banner.buttons_beside ? y + 12 : y + 12 + banner.title_height + 8;
    const Rect row{{x0 + 12, row_top}, {x1 - 12, row_top + widgets::BUTTON_HEIGHT}};
    // An unused slot holds NO_ACTION and is dropped before the row is laid out, so it leaves no
    // hole. The pointers, labels and rectangles then share an index, and the first button present
    // sits rightmost.
    std::vector<const BannerButton*> present;
    for (const BannerButton* button : {&banner.first_button, &banner.second_button}) {
        if (button->action != NO_ACTION) present.push_back(button);
    }
    std::vector<std::string_view> labels;
    for (const BannerButton* button : present) labels.push_back(button->label);
    const auto rects = right_to_left(ui.ctx().fonts(), row, labels);
    for (std::size_t i = 0; i < present.size(); ++i) {
        // The number serves twice, as the button's id and as the OllamaBannerAction sent. The
        // stored values must therefore match that enum, and the two buttons need different
        // actions.
        const uint8_t action = present[i]->action;
        if (row_button(ui, rects[i], std::to_string(action), present[i]->label, widgets::ButtonStyle::Secondary)) {
            messages.push_back(UiMessage{UiMessage::OllamaBanner{static_cast<OllamaBannerAction>(action)}});
        }
    }
    if (banner.detail) {
        // The detail starts 2 below the shared row, whose height covers the title and buttons in
        // either arrangement.
        const float top = y + 12 + banner.row_height + 2;
        paint_text(ui, *banner.detail, widgets::regular(12.5f), content - 24, {{x0 + 12, top}, {x1 - 12, top + banner.detail_height}},
                   palette.text_muted);
    }
}

// The card is 64 high, while body() moves on by IMAGE_BLOCK. Change the two together, or the next
// block overlaps this one or drifts away.
void image_block(toolkit::Ui& ui, const ImageAttachment& image, float x0, float x1, float y, std::vector<UiMessage>& messages) {
    const Rect card{{x0, y}, {x1, y + 64}};
    widgets::paint_raised_card(ui, card, CARD_ELEVATION);
    const float cy = y + 32;
    toolkit::Painter painter = ui.painter();
    // The thumbnail is centred on the card's middle line: one 48 high runs from y + 8 to y + 56.
    painter.add(toolkit::ImageShape{{{x0 + 8, cy - image.thumb_height / 2}, {x0 + 8 + image.thumb_width, cy + image.thumb_height / 2}},
                                    image.texture});
    // The 17 on either side of the middle is half the button height, which centres the button in
    // the card.
    const Rect row{{x0 + 8 + image.thumb_width + 18, cy - 17}, {x1 - 8, cy + 17}};
    const std::string_view label = i18n::tr("ImageRemoveTooltip");
    const auto rects = right_to_left(ui.ctx().fonts(), row, {label});
    if (row_button(ui, rects[0], "remove-image", label, widgets::ButtonStyle::Secondary)) {
        messages.push_back(UiMessage{UiMessage::RemoveImage{}});
    }
}

// `address` is the App's notice text; the message keeps a copy, since a handler before it in the
// same frame may replace the notice.
std::optional<std::pair<std::string_view, UiMessage>> error_button(const ErrorNoticeLayout& notice, std::string_view address) {
    // The kind must be set, which body() checks before drawing the block. A number outside 0 to 2
    // gives a notice without a button.
    switch (*notice.kind) {
        case 0: return std::pair{i18n::tr("OllamaRetryBtn"), UiMessage{UiMessage::Retry{}}};
        case 1: return std::pair{i18n::tr("TrayPreferences"), UiMessage{UiMessage::OpenPreferencesAt{PrefsTab::Providers}}};
        case 2: return std::pair{i18n::tr("AccessibilityOpenSettings"), UiMessage{UiMessage::OpenAccessibility{std::string(address)}}};
        default: return std::nullopt;
    }
}

// The button row and the title share the band from y + 12 to y + 46, and the message follows 8
// below it. The height comes from the layout, so these offsets have to agree with its sums.
void error_block(toolkit::Ui& ui, const ErrorNoticeLayout& notice, std::string_view address, float x0, float x1, float y,
                 float content, std::vector<UiMessage>& messages) {
    const Palette& palette = widgets::current_palette(ui.ctx());
    const float bottom = y + notice.height;
    flat_box(ui, {{x0, y}, {x1, bottom}});
    if (auto button = error_button(notice, address)) {
        const auto rects = right_to_left(ui.ctx().fonts(), {{x0 + 12, y + 12}, {x1 - 12, y + 46}}, {button->first});
        if (row_button(ui, rects[0], "error-notice", button->first, widgets::ButtonStyle::Secondary)) {
            // The message can be moved out because `button` is a local made afresh for this call
            // and is not read again.
            messages.push_back(std::move(button->second));
        }
    }
    const auto title = toolkit::layout_simple(ui.ctx().fonts(), i18n::tr("StatusError"), widgets::strong(14), palette.text);
    // Centred on y + 29, the middle of the button row. A galley without rows, as an empty
    // translation may give, is skipped.
    if (!title->rows().empty()) ui.painter().galley({x0 + 12, y + 29 - title->size().y / 2}, title, palette.text);
    const float top = y + 54;
    // The lower bounds serve tiny windows and short notices: the wrap width stays at least 1, and
    // a notice less than 54 high gets an empty clip instead of one turned upside down.
    paint_text(ui, notice.message, widgets::regular(13), std::max(content - 24, 1.0f),
               {{x0 + 12, top}, {x1 - 12, std::max(top, bottom)}}, palette.text_secondary);
}

// Stacks a text and button row, then a ruled-off scroll area when the notice has release notes.
// Heights and wrap width come measured in `banner`; wrapping at another width here would break its
// sums.
void update_block(toolkit::Ui& ui, const UpdateBannerLayout& banner, const UpdateNotice& notice, float x0, float x1, float y,
                  std::vector<UiMessage>& messages) {
    const Palette& palette = widgets::current_palette(ui.ctx());
    const Rect card{{x0, y}, {x1, y + banner.height}};
    widgets::paint_raised_card(ui, card, CARD_ELEVATION);
    const float left = x0 + card_inset;
    const float top = y + card_inset;
    const float right = x1 - card_inset;
    // The field is a number, not a flag, because it also carries NO_UPDATE_BANNER, which body()
    // filters out before calling.
    const bool beside = banner.buttons_beside == 1;
    const float text_top = beside ? top + (banner.row_height - banner.text_height) / 2 : top;
    const Rect text_clip{{left, top}, {right, top + banner.row_height}};
    toolkit::Fonts& fonts = ui.ctx().fonts();
    // This painter is cut to the text and button row, so long text cannot run into the notes. The
    // rule and the outline further down lie outside that clip and so take a fresh painter from
    // `ui`.
    toolkit::Painter painter = ui.painter().with_clip_rect(text_clip);
    const std::string title(std::string_view(i18n::tr("UpdateAvailableTitle")));
    const float title_height =
        widgets::paint_lines(painter, {{left, text_top}, {right, text_clip.max.y}}, text_top,
                             widgets::wrapped_text(fonts, title, widgets::strong(15), banner.wrap_width), palette.text);
    // The new version comes first and the running one second; translations depend on that order.
    const std::string version = i18n::tr_args("UpdateAvailableVersion", {notice.version, notice.running_version});
    (void)widgets::paint_lines(painter, {{left, text_top}, {right, text_clip.max.y}}, text_top + title_height + 2,
                               widgets::wrapped_text(fonts, std::string(version),
                                                     widgets::regular(13), banner.wrap_width),
                               palette.text_muted);
    const float row_top = beside ? top : top + banner.text_height + 12;
    // `buttons` stays alive for the whole row because its labels, messages and styles are read by
    // index again after the rectangles are made.
    const auto buttons = update_banner_buttons(notice.link);
    std::vector<std::string_view> labels;
    for (const auto& button : buttons) labels.push_back(button.label);
    const auto rects = right_to_left(fonts, {{left, row_top}, {right, row_top + widgets::BUTTON_HEIGHT}}, labels);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The message's debug text is the id, so it does not change with the language of the
        // label.
        if (row_button(ui, rects[i], debug_text(buttons[i].message), buttons[i].label, buttons[i].style)) {
            messages.push_back(buttons[i].message);
        }
    }
    if (notice.notes) {
        const float rule = top + banner.row_height + 12;
        ui.painter().add(toolkit::LineShape{{left, rule + 0.5f}, {right, rule + 0.5f}, {1, palette.border}});
        // 25 is 12 above the rule, 1 for the rule and 12 below it.
        const Rect notes{{left, top + banner.row_height + 25}, {right, top + banner.row_height + 25 + banner.notes_height}};
        toolkit::Ui area = ui.child_with_id(notes, toolkit::Direction::TopDown, ui.id().with("update-notes"));
        toolkit::ScrollAreaOptions options;
        options.salt = toolkit::Id::make("update-notes");
        // Both height limits take the measured value, so long notes scroll within the space
        // reserved for them instead of pushing past the card.
        options.max_height = banner.notes_height;
        options.min_scrolled_height = banner.notes_height;
        (void)toolkit::scroll_area(area, options, [&](toolkit::Ui& content, Rect) {
            (void)widgets::label(content, *notice.notes, widgets::regular(13), palette.text_secondary);
        });
    }
    // Drawn last, so the outline lies over the card's surface and content.
    ui.painter().add(outline(card, card_radius, 1, update_outline));
}

// Both cards have the same size; `stacked` decides whether the result goes below the source or to
// its right. The app and message pointers in `layout` must be set.
void cards(toolkit::Ui& ui, BodyLayout& layout, float x0, float y) {
    App& app = *layout.app;
    const Vec2 card = layout.card_size;
    const float g = layout.gap;
    source_card(ui, Rect::from_min_size({x0, y}, card), layout.buttons_row, app, *layout.messages);
    // With cards of 300 by 200, a gap of 16 and the source at (20, 100), the result starts at
    // (336, 100) side by side or at (20, 316) stacked.
    const Vec2 result_min = layout.stacked ? Vec2{x0, y + card.y + g} : Vec2{x0 + card.x + g, y};
    const Vec2 centre = swap_centre({x0, y}, card, g, layout.stacked);
    // 14 on either side of the centre makes the 28 by 28 slot that swap_button() allocates. Resize
    // both together.
    toolkit::Ui swap = ui.child_with_id({{centre.x - 14, centre.y - 14}, {centre.x + 14, centre.y + 14}},
                                        toolkit::Direction::LeftToRight, ui.id().with("swap"));
    // A click just queues the swap, so the result pane drawn below still shows this frame's texts.
    if (swap_button(swap, swap_enabled(app), layout.stacked).clicked) layout.messages->push_back(UiMessage{UiMessage::SwapTexts{}});
    const Rect result = Rect::from_min_size(result_min, card);
    widgets::paint_raised_card(ui, result, CARD_ELEVATION);
    // The same inset as in source_card() keeps the two panes' contents level.
    toolkit::Ui pane = ui.child_with_id(result.shrink(CARD_INSET), toolkit::Direction::TopDown, ui.id().with("result-card"));
    result_pane(app, *layout.messages, pane);
}

}  // namespace

// Puts the question on the left and the two buttons on the right. The messages are queued as
// copies, so the caller keeps its own. Height is whatever `rect` gives; the text has to fit inside
// it.
void confirm_banner(toolkit::Ui& ui, Rect rect, std::string_view question, std::string_view primary_label,
                    const UiMessage& primary, const UiMessage& cancel, std::vector<UiMessage>& messages) {
    const Palette& palette = widgets::current_palette(ui.ctx());
    toolkit::Painter painter = ui.painter();
    painter.add(filled(rect, card_radius, palette.control));
    painter.add(outline(rect, card_radius, 1, palette.accent));
    toolkit::Fonts& fonts = ui.ctx().fonts();
    const std::string_view cancel_label = i18n::tr("CancelBtn");
    const auto rects = right_to_left(fonts, {{rect.min.x + 12, rect.min.y + 12}, {rect.max.x - 12, rect.min.y + 46}},
                                     {primary_label, cancel_label});
    // Ids come from the message, not the label: two of the prompts in body() share the label key
    // "ImageSendContinue" and would otherwise clash when shown together.
    const std::string id = debug_text(primary);
    // rects[0] is the rightmost, so the primary button stands at the right end with cancel to its
    // left, although cancel is created first.
    if (row_button(ui, rects[1], id + "-cancel", cancel_label, widgets::ButtonStyle::Secondary)) messages.push_back(cancel);
    if (row_button(ui, rects[0], id, primary_label, widgets::ButtonStyle::Primary)) messages.push_back(primary);
    const float p = widgets::label_width(fonts, primary_label, button_padding);
    const float c = widgets::label_width(fonts, cancel_label, button_padding);
    // What is left beside the buttons, with 8 before either one. For a banner 500 wide and buttons
    // of 100 and 80 that is 476 - 196 = 280. The floor of 1 keeps the wrap width positive in a
    // very narrow banner.
    const float wrap = std::max(std::max(rect.width() - 24, 1.0f) - (p + 8 + c + 8), 1.0f);
    const Rect text{{rect.min.x + 12, rect.min.y + 12}, {rect.min.x + 12 + wrap, rect.max.y - 12}};
    paint_text(ui, question, widgets::regular(13), wrap, text, palette.text_secondary);
}

void source_card(toolkit::Ui& ui, Rect card, const ButtonsRowLayout& buttons_row, App& app,
                 std::vector<UiMessage>& messages) {
    widgets::paint_raised_card(ui, card, CARD_ELEVATION);
    // The accent outline shows while files are dragged over. It goes on before the pane, so the
    // content is drawn above it.
    if (app.files_hovered) {
        ui.painter().add(outline(card, card_radius, 2, widgets::current_palette(ui.ctx()).accent));
    }
    toolkit::Ui pane = ui.child_with_id(card.shrink(CARD_INSET), toolkit::Direction::TopDown, ui.id().with("source-card"));
    source_pane(app, buttons_row, messages, pane);
}

toolkit::Response swap_button(toolkit::Ui& ui, bool enabled, bool stacked) {
    // Must come before the allocation, so that the response is made with the area already
    // disabled.
    if (!enabled) ui.disable();
    toolkit::Context& ctx = ui.ctx();
    const Palette& palette = widgets::current_palette(ctx);
    toolkit::Response response = ui.allocate_exact_size({28, 28}, toolkit::Sense::click_and_focus());
    const std::string_view label = i18n::tr("SwapTexts");
    ctx.access().report(response, toolkit::AccessRole::Button, label);
    toolkit::on_hover_text(ui, response, label);
    // A disabled button takes a default hover state, which keeps the hover and press animation off
    // it.
    const widgets::HoverState state = enabled ? widgets::hover_progress(ctx, response) : widgets::HoverState{};
    if (response.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    const Rgba surface = widgets::mix(palette.control, palette.control_hover, std::clamp(state.hover, 0.0f, 1.0f));
    const float l = palette.raised_lighten;
    const float d = palette.raised_darken;
    // Moves a channel towards white by the share `l`, and the next lambda moves it towards black
    // by `d`. At 0.2 a channel of 100 becomes 131 and 80, which gives the surface its lighter top
    // and darker bottom.
    const auto up = [l](std::uint8_t v) { return rounded_channel(static_cast<float>(v) * (1 - l) + 255 * l); };
    const auto down = [d](std::uint8_t v) { return rounded_channel(static_cast<float>(v) * (1 - d)); };
    toolkit::Painter painter = ui.painter();
    // The returned rectangle is where the surface was really drawn, and the arrows are centred on
    // it so that they move with the button. The focus ring keeps to the allocated rectangle.
    const Rect moved = widgets::paint_surface(painter, palette, response.rect, rounded(7),
                                              {up(surface.r), up(surface.g), up(surface.b), 255},
                                              {down(surface.r), down(surface.g), down(surface.b), 255}, std::nullopt,
                                              state.hover, state.press);
    const Rgba colour = !enabled ? palette.text_muted : (response.hovered ? palette.text : palette.text_secondary);
    const toolkit::Stroke line{1.9f, colour};
    const Vec2 c = moved.center();
    // Endpoints are offsets from the centre, with y growing downwards.
    const auto seg = [&](Vec2 a, Vec2 b) { painter.add(toolkit::LineShape{c + a, c + b, line}); };
    if (stacked) {
        // Stacked cards get vertical arrows, the left pointing up and the right pointing down. The
        // heads reach 4.2 back from the tip and 3.15 to either side.
        seg({-4.76f, 9.52f}, {-4.76f, -9.52f});
        seg({-4.76f, -9.52f}, {-7.91f, -5.32f});
        seg({-4.76f, -9.52f}, {-1.61f, -5.32f});
        seg({4.76f, -9.52f}, {4.76f, 9.52f});
        seg({4.76f, 9.52f}, {1.61f, 5.32f});
        seg({4.76f, 9.52f}, {7.91f, 5.32f});
    } else {
        // The same figure turned a quarter clockwise, (x, y) to (-y, x): the upper arrow points
        // right and the lower one left. Change a length in one branch and the other needs it too.
        seg({-9.52f, -4.76f}, {9.52f, -4.76f});
        seg({9.52f, -4.76f}, {5.32f, -7.91f});
        seg({9.52f, -4.76f}, {5.32f, -1.61f});
        seg({9.52f, 4.76f}, {-9.52f, 4.76f});
        seg({-9.52f, 4.76f}, {-5.32f, 1.61f});
        seg({-9.52f, 4.76f}, {-5.32f, 7.91f});
    }
    widgets::focus_ring(ui, response, response.rect, 7);
    return response;
}

// A floating bar lies over the content, so text does not reflow when the bar widens from 2 to 10.
toolkit::ScrollBarStyle body_scroll_bar() {
    toolkit::ScrollBarStyle bar;
    bar.dormant_width = 2;
    bar.active_width = 10;
    bar.handle_min_length = 12;
    bar.inner_margin = 4;
    bar.outer_margin = 0;
    bar.floating = true;
    bar.background = {0, 0.4f, 0.7f};
    bar.handle = {0, 0.6f, 1};
    return bar;
}

// Walks down the window with `y`: a block that is present draws at `y` and then moves it on, and
// an absent one adds neither height nor gap. The conditions and steps must match those behind
// layout.total_height, or the space claimed below differs from what is drawn.
void body(toolkit::Ui& ui, BodyLayout& layout) {
    // Every scroll area inside the body (the editor, the result, the release notes) takes its bar.
    ui.set_scroll_bar(body_scroll_bar());
    // Placed without an interaction of its own: an item over the whole body would take the
    // pointer's hover from every control drawn over it.
    const Rect whole = Rect::from_min_size(ui.cursor(), {ui.available_size().x, layout.total_height});
    // Claims the full height up front, since the blocks are placed by their own coordinates and
    // not by the cursor.
    ui.advance_past(whole);
    float y = whole.min.y;
    const float x0 = ui.max_rect().min.x + MARGIN;
    // Built from content_width, so the boxes are exactly as wide as the text was wrapped for.
    const float x1 = x0 + layout.content_width;
    std::vector<UiMessage>& messages = *layout.messages;
    App& app = *layout.app;
    if (layout.ollama_banner.title) {
        ollama_banner(ui, layout.ollama_banner, x0, x1, y, layout.content_width, messages);
        y += layout.ollama_banner.height + BLOCK_GAP;
    }
    // Table order is stacking order. The prompts are independent, so several can show at once, one
    // below the other.
    const struct {
        const PromptLayout* prompt;
        std::string_view primary_key;
        UiMessage primary;
        UiMessage cancel;
    } prompts[] = {
        {&layout.long_document_prompt, "ContinueBtn", UiMessage{UiMessage::ConfirmLongDocument{}},
         UiMessage{UiMessage::DismissLongDocument{}}},
        {&layout.pdf_pages_prompt, "ImageSendContinue", UiMessage{UiMessage::ConfirmPdfSend{}}, UiMessage{UiMessage::DismissPdfSend{}}},
        {&layout.image_send_prompt, "ImageSendContinue", UiMessage{UiMessage::ConfirmImageSend{}},
         UiMessage{UiMessage::DismissImageSend{}}},
    };
    for (const auto& entry : prompts) {
        if (!entry.prompt->text) continue;
        confirm_banner(ui, {{x0, y}, {x1, y + entry.prompt->height}}, *entry.prompt->text, i18n::tr(entry.primary_key),
                       entry.primary, entry.cancel, messages);
        y += entry.prompt->height + BLOCK_GAP;
    }
    if (layout.image_attachment) {
        image_block(ui, *layout.image_attachment, x0, x1, y, messages);
        // No BLOCK_GAP is added here, so IMAGE_BLOCK has to include the space below the card.
        y += IMAGE_BLOCK;
    }
    if (layout.error_notice.kind) {
        const auto& shown = app.view_state.result.notice;
        // The layout decides whether the block shows, and the notice supplies just the address.
        // Without a notice the address is empty.
        error_block(ui, layout.error_notice, shown ? std::string_view(shown->second_text) : std::string_view(), x0, x1, y,
                    layout.content_width, messages);
        y += layout.error_notice.height + BLOCK_GAP;
    }
    // Both tests are needed: the layout may hold no banner, and the notice is an optional that
    // must be filled before it is dereferenced.
    if (layout.update_banner.buttons_beside != NO_UPDATE_BANNER && app.view_state.update_notice) {
        update_block(ui, layout.update_banner, *app.view_state.update_notice, x0, x1, y, messages);
        y += layout.update_banner.height + BLOCK_GAP;
    }
    // The cards come last, so any notice above pushes them down.
    cards(ui, layout, x0, y);
}

}  // namespace vellumary::main_window
