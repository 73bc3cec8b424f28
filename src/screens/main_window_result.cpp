/*
 * Draws the result card anew each frame: the language row on top, the scrolling translation, a
 * note when the direction was guessed, and a bottom bar with status, save, auto-speak and speaker.
 * result_pane fixes the edges first and measures the note before the text, which gets the height
 * that is left. Small choices such as the target language are written straight into the view
 * state, while actions for the rest of the program go out as messages. The text layout and the
 * hash of a fully selected translation outlast the frame in the context's memory, under fixed ids.
 */
#include "src/screens/main_window_result.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/app/state/result_figures.h"
#include "src/services/startup_view.h"
#include "src/display/bidi.h"
#include "src/screens/main_window_result_text.h"
#include "src/screens/main_window_status.h"
#include "src/screens/main_window_source.h"
#include "src/display/toolkit/areas.h"
#include "src/display/toolkit/text.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/caption.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/coverage.h"
#include "src/display/widgets/dropdown.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"
#include "src/display/widgets/voice_button.h"

namespace vellumary::main_window {
namespace {

using toolkit::Id;
using toolkit::Rect;
using toolkit::Vec2;
using widgets::Palette;

constexpr float content_gap = 10;
constexpr float view_gap = 6;
constexpr float note_gap = 6;
constexpr float copy_padding = 16;
// Wider than two text insets: 12 lie left of the name and 20 right of it, where the chevron is
// drawn.
constexpr float chip_padding = 32;
constexpr float chip_text_inset = 12;
// Equals chip_padding plus row_gap. The three must change together, or the room set aside for the
// chip in measure_target_row no longer matches what model_chip takes off.
constexpr float chip_extra = 44;
constexpr float copy_extra = 40;  // the Copy button's padding and the gap before it
constexpr float row_gap = 12;
constexpr float note_extra = 8;
constexpr float picker_name_room = 40;
// Added to the switch's width to get the whole right group. status_bar is handed the same sum, so
// both go by one figure.
constexpr float group_extra = 66;
constexpr float switch_height = 18;
constexpr float switch_box = 13;
constexpr float switch_label_gap = 6;
constexpr float view_inset = 10;
constexpr std::uint8_t chip_radius = 10;
constexpr std::uint8_t save_radius = 7;
constexpr std::uint8_t switch_radius = 4;
constexpr std::uint8_t switch_ring_radius = 10;

Id pair_id(std::string_view a, std::string_view b) { return Id::make(a).with(b); }

// One id serves the focus, the interaction, the scroll position and the accessibility record of
// the text. It is fixed, so these hold from frame to frame however the widgets around it change.
Id view_id() { return pair_id("result-view", "result"); }
Id layout_id() { return pair_id("result-layout", "result"); }
Id whole_selection_id() { return pair_id("result-whole-selection", "result"); }

// Reading an image counts as running too: the view then follows the end of the text and saving is
// off.
bool running(const ViewState& v) {
    return v.result.job_state == JobState::Translating || v.result.job_state == JobState::ReadingImage;
}

// Changes only the bytes of a to z, so the bytes of other UTF-8 letters pass through unharmed and
// the locale plays no part.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Only codes of two characters can match, in either case: en and EN are the same.
bool same_code(std::string_view a, std::string_view b) { return a.size() == 2 && upper_ascii(a) == upper_ascii(b); }

// Into `out`, whose room is kept: the record's value is written again every frame.
void join_paragraphs(const std::vector<std::string>& paragraphs, std::string& out) {
    std::size_t size = 0;
    for (const auto& p : paragraphs) size += p.size() + 1;
    // A long text's room goes with it once a short one follows.
    if (out.capacity() > 2 * size + 4096) std::string().swap(out);
    out.clear();
    out.reserve(size);
    for (const auto& p : paragraphs) {
        // The first paragraph is known by its address, so an empty first paragraph is still
        // followed by a line break.
        if (&p != &paragraphs.front()) out += '\n';
        out += p;
    }
}

std::string joined_paragraphs(const std::vector<std::string>& paragraphs) {
    std::string out;
    join_paragraphs(paragraphs, out);
    return out;
}

// Only names the strong font can draw are measured, so one it lacks does not widen the picker.
// Rounded up, so that the widest name is not cut by a fraction.
float widest_drawable_name(toolkit::Context& ctx) {
    const auto& map = ctx.fonts().character_map(widgets::FONT_STRONG);
    float widest = 0;
    for (const std::string_view name : widgets::covered_native_names(main::LANGUAGES, map)) {
        widest = std::max(widest, app::bidi_label(ctx, name));
    }
    return std::ceil(widest);
}

// The card's edges in screen coordinates, worked out once by result_pane and then only read by the
// parts.
struct Geometry {
    float left = 0, top = 0, right = 0, bottom = 0;
    float yc = 0;  // where the content starts
    float yb = 0;  // the bottom bar's top
    [[nodiscard]] float width() const { return right - left; }
};

struct TargetRow {
    // Width given to the language picker, the last value to be worked out as it depends on the
    // others.
    float d = 0;
    // Width of the note with the gap before it; 0 without a note, so the sums need no special
    // case.
    float aw = 0;
    // The Copy label with its padding and gap, whereas the next field is the bare label from which
    // the button's own width is taken.
    float ck = 0;
    float cw = 0;
    std::optional<std::string> note;
    std::optional<std::string> model;
};

// Measures the whole row before anything in it is drawn, because the picker on the left must know
// what the note, the chip and the Copy button need.
TargetRow measure_target_row(const App& app, toolkit::Context& ctx, float width) {
    TargetRow row;
    auto& fonts = ctx.fonts();
    row.note = effective_target_note(app.view_state);
    if (row.note) row.aw = widgets::text_width(fonts, widgets::regular(widgets::CAPTION_SIZE), *row.note) + note_extra;
    row.cw = app::bidi_label(ctx, i18n::tr("CopyBtn"));
    row.ck = row.cw + copy_extra;
    float cb = 0;
    // Without an active provider there is no model name and no room is kept for a chip. The name's
    // width is capped, so a very long one cannot take the picker's share.
    if (auto provider = app.active_provider()) {
        const auto& rows = app.view_state.settings.providers.rows;
        row.model = widgets::effective_model_name(rows[provider->first].model, provider->second, app.chosen_model());
        cb = std::min(widgets::text_width(fonts, widgets::strong(14), *row.model), CHIP_MAX_TEXT) + chip_extra;
    }
    row.d = target_picker_width(width, row.aw, row.ck, cb, widest_drawable_name(ctx));
    return row;
}

void paint_chip(toolkit::Ui& ui, const toolkit::Response& r, const std::shared_ptr<const toolkit::Galley>& text) {
    auto& ctx = ui.ctx();
    const Palette& palette = widgets::current_palette(ctx);
    const widgets::HoverState state = ui.is_enabled() ? widgets::hover_progress(ctx, r) : widgets::HoverState{};
    const float h = std::clamp(state.hover, 0.0f, 1.0f);
    const float p = std::clamp(state.press, 0.0f, 1.0f);
    auto painter = ui.painter();
    const auto rounding = toolkit::Rounding::same(chip_radius);
    const toolkit::Rgba fill = widgets::darken(widgets::lighten(palette.field, 0.05f * h), 0.1f * p);
    painter.add(toolkit::RectShape{r.rect, rounding, fill, {}, toolkit::StrokeKind::Middle, 0});
    painter.add(toolkit::RectShape{r.rect, rounding, {}, {1.0f, widgets::mix(palette.field_border, palette.text, 0.3f * h)},
                                   toolkit::StrokeKind::Inside, 0});
    // What the name may cover before it would run into the chevron. The clip below goes by it, and
    // max keeps the clip from turning inside out in a very narrow chip.
    const float inner = r.rect.width() - chip_padding;
    const Vec2 at{r.rect.min.x + chip_text_inset, r.rect.center().y - text->size().y / 2};
    if (!text->empty()) {
        auto clipped = painter.with_clip_rect({at, {at.x + std::max(inner, 0.0f), r.rect.max.y}});
        clipped.galley(at, text, ui.is_enabled() ? palette.text : palette.text_muted);
    }
    const float x = r.rect.max.x - chip_text_inset;
    const float y = r.rect.center().y;
    const std::array<Vec2, 3> chevron{{{x - 4, y - 2.5f}, {x + 4, y - 2.5f}, {x, y + 2.5f}}};
    painter.add(toolkit::PathView{chevron, true, palette.text_secondary, {}});
    widgets::focus_ring(ui, r, r.rect, chip_radius);
    if (state.hovered && ui.is_enabled()) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
}

// Draws the chip with its right edge at the given place and as wide as its shortened name. The
// model must be set, as it is read without a check; target_row sees to that.
void model_chip(App& app, std::vector<UiMessage>& messages, toolkit::Ui& ui, const TargetRow& row, const Geometry& g,
                float right) {
    const float room = g.width() - row.d - row.aw - row.ck - row_gap;
    // In a row of 500 with a picker of 200, no note and 90 for Copy, the room is 198 and the name
    // may take 166, unless the cap is lower. Below CHIP_MIN_TEXT the chip is left out, and the
    // anchor stays empty as target_row left it.
    const float t = std::min(std::max(room, 0.0f) - chip_padding, CHIP_MAX_TEXT);
    if (t < CHIP_MIN_TEXT) return;
    auto& ctx = ui.ctx();
    const std::string shortened = widgets::elide_to_width(ctx.fonts(), *row.model, t, widgets::strong(14));
    auto galley = widgets::layout_line(ctx.fonts(), shortened, widgets::strong(14), toolkit::placeholder_colour);
    const float width = std::ceil(std::max(galley->size().x + chip_padding, 0.0f));
    const Rect rect{{right - width, g.top}, {right, g.top + ROW_HEIGHT}};
    auto r = ui.interact(rect, ui.next_auto_id(), toolkit::Sense::click_and_focus());
    ui.advance_past(rect);
    ctx.access().report(r, toolkit::AccessRole::Button, shortened).enabled = ui.is_enabled();
    paint_chip(ui, r, galley);
    toolkit::on_hover_text(ui, r, i18n::tr("ModelPickerOpenTip"));
    ModelPickerState& picker = app.view_state.model_picker;
    // Set in every frame that shows the chip, so an open popup can follow it when the window
    // changes size.
    picker.anchor = rect;
    if (r.clicked) {
        // Each opening starts afresh, with an empty search and the first entry selected, whatever
        // was left from the last time.
        picker.open = true;
        picker.focus_search = true;
        picker.query.clear();
        picker.selected = 0;
        messages.emplace_back(UiMessage::OpenModelPicker{});
    }
}

// Two child areas cover the same band: the left one is filled from the left with picker and note,
// the right one from the right edge with Copy and then the chip. They keep clear of each other
// only through the widths measured beforehand.
void target_row(App& app, std::vector<UiMessage>& messages, toolkit::Ui& ui, const Geometry& g) {
    auto& ctx = ui.ctx();
    const TargetRow row = measure_target_row(app, ctx, g.width());
    const Rect band{{g.left, g.top}, {g.right, g.top + ROW_HEIGHT}};
    const Palette& palette = widgets::current_palette(ctx);

    toolkit::Ui left = ui.child(band, toolkit::Direction::LeftToRight);
    if (auto picked = widgets::dropdown(left, i18n::tr("TargetLanguageLabel"), app.view_state.target_choice, NATIVE_NAMES,
                                        row.d)) {
        app.view_state.target_choice = *picked;
    }
    if (row.note) {
        const Rect painted = widgets::caption(left, band.min.y, band.max.y, g.left + row.d + note_extra, *row.note, palette.text_muted);
        auto hover = left.interact(painted, left.next_auto_id(), toolkit::Sense::hover());
        toolkit::on_hover_text(left, hover, i18n::tr("EffectiveTargetTooltip"));
    }

    toolkit::Ui right = ui.child(band, toolkit::Direction::LeftToRight);
    // Cleared before the chip is drawn, so a chip that no longer fits does not leave its old place
    // behind.
    app.view_state.model_picker.anchor.reset();
    const float copy_width = std::ceil(row.cw + 2 * copy_padding);
    const Rect copy_place{{g.right - copy_width, band.min.y}, {g.right, band.max.y}};
    // The place is the Copy button's; it takes an id like every place, but senses nothing that
    // could keep the pointer from the button drawn on it.
    (void)right.next_auto_id();
    if (row.model) model_chip(app, messages, right, row, g, copy_place.min.x - right.item_spacing().x);
    const ViewState& v = app.view_state;
    if (target_row_button(right, copy_place, result_exists(v), i18n::tr("CopyBtn")).clicked) {
        // Copies straight to the clipboard without a message. The button is disabled without a
        // result, so a click does not replace the clipboard with nothing.
        ctx.copy_text(result_copy_text(v));
    }
}

struct PairNote {
    widgets::WrappedLines lines;
    std::string text;
    float height = 0;
    bool shown = false;
};

// Returns an empty, hidden note unless the direction was guessed. Otherwise the lines are wrapped
// and measured even if the pane proves too low, and shown then decides whether result_pane
// reserves room for them.
PairNote prepare_pair_note(const ViewState& v, toolkit::Fonts& fonts, const Geometry& g) {
    PairNote note;
    if (!v.result.direction_guessed) return note;
    note.text = pair_note_text(v);
    note.lines = widgets::wrapped_text(fonts, note.text, widgets::regular(widgets::CAPTION_SIZE), g.width());
    for (const auto& line : note.lines) note.height += line.galley->size().y;
    note.shown = g.bottom - g.yc - ROW_HEIGHT - view_gap >= note.height + PAIR_NOTE_ROOM;
    return note;
}

// Looks at each press of the frame and its own position, not at where the pointer is now, so a
// quick press followed by a move is still found. Any button counts, but only on this layer and
// inside the clip.
bool pressed_in(toolkit::Ui& ui, Rect area) {
    if (!ui.pointer_on_layer()) return false;
    const Rect clip = ui.clip_rect();
    for (const auto& entry : ui.ctx().input().entries()) {
        const auto* b = std::get_if<toolkit::PointerButtonEvent>(&entry.event);
        if (b && b->pressed && area.contains(b->pos) && clip.contains(b->pos)) return true;
    }
    return false;
}

// Goes by the release of the primary button and not by the press; where the press began is not
// looked at.
bool primary_click_in(toolkit::Ui& ui, Rect area) {
    if (!ui.pointer_on_layer()) return false;
    const Rect clip = ui.clip_rect();
    for (const auto& entry : ui.ctx().input().entries()) {
        const auto* b = std::get_if<toolkit::PointerButtonEvent>(&entry.event);
        if (b && !b->pressed && b->button == toolkit::PointerButton::Primary && area.contains(b->pos) &&
            clip.contains(b->pos)) {
            return true;
        }
    }
    return false;
}

bool typed_text(toolkit::Context& ctx) {
    return std::ranges::any_of(ctx.input().entries(),
                               [](const auto& entry) { return std::holds_alternative<toolkit::TextEvent>(entry.event); });
}

// The hash of the whole translation while it stays (or becomes) selected this frame; takes the
// frame's copy commands while it is.
std::optional<std::uint64_t> whole_selection(App& app, toolkit::Ui& ui, Rect area, bool focused) {
    auto& ctx = ui.ctx();
    const ViewState& v = app.view_state;
    const auto& paragraphs = v.result_paragraphs;
    if (!focused || paragraphs.empty()) return std::nullopt;
    std::optional<std::string> joined;
    // Joining and hashing a long translation is costly, so it is done only when a stored or new
    // selection needs it, and at most one join per frame.
    auto hash = [&] {
        if (!joined) joined = joined_paragraphs(paragraphs);
        return widgets::text_hash(*joined);
    };
    std::optional<std::uint64_t> active;
    // A press in the text ends the selection. Without one it lives on only while the stored hash
    // fits the present text, so a translation that has changed since is no longer selected.
    if (!pressed_in(ui, area)) {
        const auto* stored = ctx.memory().get<std::uint64_t>(whole_selection_id());
        if (stored != nullptr && *stored == hash()) active = *stored;
    }
    if (ctx.input().consume_key(toolkit::Key::A, {false, true, false, false}, false) > 0) active = hash();
    // Comes after the key check, so typing in the same frame wins over selecting all.
    if (typed_text(ctx)) active.reset();
    if (active) {
        const auto taken = ctx.input().consume_if([](const toolkit::InputEvent& e) {
            return std::holds_alternative<toolkit::CopyEvent>(e) || std::holds_alternative<toolkit::CutEvent>(e);
        });
        // The joined text is filled whenever active is set, because both ways to set it go through
        // hash. If a full text exists it is copied instead, the same choice result_copy_text
        // makes.
        if (taken > 0) ctx.copy_text(v.result_full_text ? *v.result_full_text : *joined);
    }
    return active;
}

// Handles clicks, focus and selection before the text is drawn, because the drawing needs to know
// whether all of it is selected. The frame takes the given height; longer text scrolls inside it.
void result_view(App& app, toolkit::Ui& ui, const Geometry& g, float ya) {
    auto& ctx = ui.ctx();
    const ViewState& v = app.view_state;
    const Rect area{{g.left, g.yc}, {g.right, ya}};
    const bool clicked = primary_click_in(ui, area);
    if (clicked) ctx.request_focus(view_id());
    const bool focused = ctx.has_focus(view_id());
    widgets::paint_field_frame(ui, area, focused);
    auto response = ui.interact(area, view_id(), toolkit::Sense{false, true});
    ctx.access().report(response, toolkit::AccessRole::Document, i18n::tr("ResultLabel")).enabled = true;
    std::optional<std::uint64_t> selected = whole_selection(app, ui, area, focused);

    const Rect inner = area.shrink(view_inset);
    // Moved out while the text draws and back after; the slot itself stays, so no frame allocates it.
    ResultLayoutCache cache = std::move(ctx.memory().get_or_insert(layout_id(), ResultLayoutCache{}));
    toolkit::Ui holder = ui.child(inner, toolkit::Direction::TopDown);
    toolkit::ScrollAreaOptions options;
    options.salt = view_id();
    options.max_height = inner.height();
    options.min_scrolled_height = 64;
    // While a job runs the view stays with the newest text; afterwards the user's own scroll
    // position holds.
    options.stick_to_bottom = running(v);
    const std::string_view placeholder = app.active_provider() ? i18n::tr("TranslationWatermark") : i18n::tr("ErrNoProvider");
    const ResultTextInput input{v.result_paragraphs, placeholder, inner, &widgets::current_palette(ctx), &cache,
                                !ctx.dark_mode(), selected.has_value()};
    const float content_top = inner.min.y;
    toolkit::scroll_area(holder, options, [&](toolkit::Ui& content, Rect visible) {
        result_text(input, content, visible.translate({0, -content_top}));
    });
    // The whole text for the record, written again only from the first paragraph that changed.
    ctx.access().update_value(view_id(), cache.revision, [&](std::string& value, std::uint64_t previous) {
        join_changed(cache, v.result_paragraphs, previous, value);
    });
    // Must follow the update of the record above, which still reads the cache. Left out, the next
    // frame would start from a moved-out cache.
    ctx.memory().get_or_insert(layout_id(), ResultLayoutCache{}) = std::move(cache);
    // A click in the text clears the selection after the drawing; the stored hash is then removed,
    // so the next frame does not find it again.
    if (clicked) selected.reset();
    if (selected) {
        ctx.memory().insert(whole_selection_id(), *selected);
    } else {
        ctx.memory().remove(whole_selection_id());
    }
}

// Sits below the text, in the strip that result_pane took off its height. The wrapped lines are
// only painted, so the full text is reported separately for screen readers.
void paint_pair_note(toolkit::Ui& ui, const PairNote& note, const Geometry& g, float ya) {
    const Rect rect{{g.left, ya + note_gap}, {g.right, ya + note_gap + note.height}};
    auto painter = ui.painter();
    widgets::paint_lines(painter, rect, rect.min.y, note.lines, widgets::current_palette(ui.ctx()).warning);
    auto hover = ui.interact(rect, ui.id().with("pair-direction-warning"), toolkit::Sense::hover());
    ui.ctx().access().report(hover, toolkit::AccessRole::Label, note.text);
}

void check_mark(toolkit::Painter& painter, Rect box) {
    // The points are offsets from the corner of a box with a side of 13, so they must be redrawn
    // if switch_box changes.
    const std::array<Vec2, 3> mark{box.min + Vec2{3.2f, 6.6f}, box.min + Vec2{5.6f, 9.0f}, box.min + Vec2{9.8f, 4.0f}};
    painter.add(toolkit::PathView{mark, false, {}, {1.8f, toolkit::Rgba::white()}});
}

// Shows the setting but does not change it: a click sends the opposite value, and the box changes
// once the setting itself has.
void auto_speak_switch(App& app, std::vector<UiMessage>& messages, toolkit::Ui& parent, Rect place) {
    toolkit::Ui ui = parent.child(place, toolkit::Direction::LeftToRight);
    auto& ctx = ui.ctx();
    const Palette& palette = widgets::current_palette(ctx);
    const bool on = app.view_state.settings.general.auto_speak_after_translation;
    auto r = ui.allocate_exact_size(place.size(), toolkit::Sense::click_and_focus());
    ctx.access().report(r, toolkit::AccessRole::CheckBox, i18n::tr("AutoSpeakLabel")).selected = on;
    const float c = r.rect.center().y;
    const Rect box{{r.rect.min.x, c - switch_box / 2}, {r.rect.min.x + switch_box, c + switch_box / 2}};
    const widgets::HoverState state = ui.is_enabled() ? widgets::hover_progress(ctx, r) : widgets::HoverState{};
    auto painter = ui.painter();
    const auto rounding = toolkit::Rounding::same(switch_radius);
    // Three looks share one box: filled with a tick when on, a raised surface when off and under
    // the pointer or pressed, and a sunken card at rest.
    if (on) {
        (void)widgets::paint_active_surface(painter, palette, box, rounding, state.hover, state.press);
        check_mark(painter, box);
    } else if (state.hover > 0 || state.press > 0) {
        const auto colours = widgets::secondary_surface(palette, std::clamp(state.hover, 0.0f, 1.0f));
        (void)widgets::paint_surface(painter, palette, box, rounding, colours.top, colours.bottom, std::nullopt, state.hover,
                                     state.press);
    } else {
        (void)widgets::paint_card(painter, palette, box, rounding, widgets::INSET_SHALLOW);
    }
    const std::string_view label_text(i18n::tr("AutoSpeakLabel"));
    auto label = widgets::layout_line(ctx.fonts(), label_text, widgets::regular(12), toolkit::placeholder_colour);
    if (!label->empty()) {
        painter.galley({box.max.x + switch_label_gap, c - label->size().y / 2}, label, on ? palette.text : palette.text_secondary);
    }
    toolkit::on_hover_text(ui, r, i18n::tr("AutoSpeakTooltip"));
    widgets::focus_ring(ui, r, r.rect, switch_ring_radius);
    if (state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    if (r.clicked) messages.emplace_back(UiMessage::SetAutoSpeak{!on});
}

// Places are worked out from the right edge inwards: speaker, switch, save. The speaker's place is
// kept even when it is not drawn, so the other two do not jump when reading aloud becomes
// available.
void right_group(App& app, std::vector<UiMessage>& messages, toolkit::Ui& ui, const Geometry& g, float a) {
    const ViewState& v = app.view_state;
    const float ym = (g.yb + g.bottom) / 2;
    const Rect speaker{{g.right - widgets::VOICE_BUTTON_SIDE, ym - widgets::VOICE_BUTTON_SIDE / 2},
                       {g.right, ym + widgets::VOICE_BUTTON_SIDE / 2}};
    const float switch_right = speaker.min.x - BUTTON_GAP;
    const Rect switch_place{{switch_right - a, ym - switch_height / 2}, {switch_right, ym + switch_height / 2}};
    const float save_right = switch_place.min.x - BUTTON_GAP;
    const Rect save{{save_right - SAVE_SIDE, ym - SAVE_SIDE / 2}, {save_right, ym + SAVE_SIDE / 2}};
    toolkit::Ui group = ui.child({{g.right - (a + group_extra), g.yb}, {g.right, g.bottom}}, toolkit::Direction::LeftToRight);

    // Saving needs a finished result and no save already under way, so a second click cannot start
    // another.
    auto saved = save_icon_button(group, save, !v.saving && !running(v) && result_exists(v));
    toolkit::on_hover_text(group, saved, i18n::tr("SaveTranslationTooltip"));
    if (saved.clicked) messages.emplace_back(UiMessage::SaveTranslation{});
    auto_speak_switch(app, messages, group, switch_place);
    // The button stays while speech is playing, even if reading aloud is no longer available.
    if (v.speaking || v.read_aloud_available) {
        toolkit::Ui area = group.child(speaker, toolkit::Direction::LeftToRight);
        const std::string_view tip = v.speaking ? i18n::tr("SpeakerBtnPlayingTooltip") : i18n::tr("SpeakerBtnTooltip");
        if (widgets::voice_icon_button(area, tip, widgets::VoiceKind::Speaker, v.speaking, 0).clicked) {
            messages.emplace_back(UiMessage::Speak{});
        }
    }
}

void floppy_icon(toolkit::Painter& painter, Vec2 c, toolkit::Rgba colour) {
    // A square of 10.5 around the centre with its upper right corner cut off; the bar and the disc
    // inside use the same centre.
    const std::array<Vec2, 5> outline{c + Vec2{-5.25f, -5.25f}, c + Vec2{2.625f, -5.25f}, c + Vec2{5.25f, -2.625f},
                                      c + Vec2{5.25f, 5.25f}, c + Vec2{-5.25f, 5.25f}};
    painter.add(toolkit::PathView{outline, true, {}, {1.6f, colour}});
    painter.add(toolkit::RectShape{{c + Vec2{-3.0f, -3.375f}, c + Vec2{1.5f, -1.125f}}, {}, colour, {}, toolkit::StrokeKind::Middle, 0});
    painter.add(toolkit::CircleShape{c + Vec2{0, 2.25f}, 1.8f, colour, {}});
}

}  // namespace

// Gives the picker what the chip leaves, within a lower and an upper limit. With w 500, ck 90, cb
// 150, nw 120 and no note, free is 410, the limits are 150 and 300 unless PICKER_MAX_WIDTH is
// lower, and the result is 410 - 150 = 260. The chip then has 138, of which 106 is for its name,
// just what cb asked for.
float target_picker_width(float w, float aw, float ck, float cb, float nw) {
    const float free = w - aw - ck;
    const float lo = 0.3f * w;
    const float hi = std::min({0.6f * w, PICKER_MAX_WIDTH, std::max(free, lo)});
    // The language name goes before the chip. With w 200 and the other values as above, hi is 110
    // and the name claims all of it, so model_chip finds no room and draws nothing.
    return std::min(hi, std::max(lo, std::max(free - cb, std::min(nw + picker_name_room, hi))));
}

// A choice beyond the list falls back to English, so callers need not check the index.
std::string_view target_code(std::size_t target_choice) {
    return target_choice < main::LANGUAGES.size() ? main::LANGUAGES[target_choice].code : std::string_view("en");
}

// Appears only when the translation went to another language than the one picked: with en picked
// and de in effect it reads as an arrow and DE. Without an effective target there is nothing to
// compare.
std::optional<std::string> effective_target_note(const ViewState& view) {
    const auto& effective = view.result.effective_target;
    if (!effective || same_code(*effective, target_code(view.target_choice))) return std::nullopt;
    return "\u2192 " + upper_ascii(*effective);
}

// The full text wins when there is one; otherwise the paragraphs are joined by single line breaks.
std::string result_copy_text(const ViewState& view) {
    return view.result_full_text ? *view.result_full_text : joined_paragraphs(view.result_paragraphs);
}

std::string pair_note_text(const ViewState& view) {
    const std::string code(view.result.effective_target ? std::string_view(*view.result.effective_target)
                                                        : target_code(view.target_choice));
    // The capital letters of the code stand in until the list gives a native name, so a code it
    // does not hold still yields a readable message.
    std::string name = upper_ascii(code);
    for (const auto& language : main::LANGUAGES) {
        if (language.code == code) name = std::string(language.native_name);
    }
    return i18n::tr_args("PairModeGuessedDirection", {name});
}

toolkit::Response target_row_button(toolkit::Ui& ui, Rect rect, bool enabled, std::string_view label) {
    // The fixed id keeps the button's hover and focus its own, whether or not a chip was drawn
    // before it in the row. Disabling has to come before the button is made, as the button takes
    // its state from this area.
    toolkit::Ui area = ui.child_with_id(rect, toolkit::Direction::LeftToRight, pair_id("target-row", "copy"));
    if (!enabled) area.disable();
    return widgets::button(area, label, label, widgets::ButtonStyle::Secondary, 0, copy_padding);
}

toolkit::Response save_icon_button(toolkit::Ui& ui, Rect rect, bool enabled) {
    toolkit::Ui area = ui.child_with_id(rect, toolkit::Direction::LeftToRight, pair_id("target-line", "save"));
    if (!enabled) area.disable();
    auto& ctx = area.ctx();
    const Palette& palette = widgets::current_palette(ctx);
    auto r = area.allocate_exact_size({SAVE_SIDE, SAVE_SIDE}, toolkit::Sense::click_and_focus());
    // The icon carries no words, so the tooltip text also serves as the button's name for screen
    // readers.
    ctx.access().report(r, toolkit::AccessRole::Button, i18n::tr("SaveTranslationTooltip")).enabled = area.is_enabled();
    const widgets::HoverState state = area.is_enabled() ? widgets::hover_progress(ctx, r) : widgets::HoverState{};
    auto painter = area.painter();
    const auto colours = widgets::secondary_surface(palette, std::clamp(state.hover, 0.0f, 1.0f));
    const Rect surface = widgets::paint_surface(painter, palette, r.rect, toolkit::Rounding::same(save_radius), colours.top,
                                                colours.bottom, std::nullopt, state.hover, state.press);
    const toolkit::Rgba colour = !area.is_enabled() ? palette.text_muted : state.hovered ? palette.text : palette.text_secondary;
    // Centred on the surface that was returned and not on the button's place, so the icon follows
    // the surface wherever it was painted.
    floppy_icon(painter, surface.center(), colour);
    widgets::focus_ring(area, r, r.rect, save_radius);
    if (area.is_enabled() && state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return r;
}

// Draws from the outside in: the rows above and below have fixed heights and the text gets the
// rest. The order of the calls counts, as noted below.
void result_pane(App& app, std::vector<UiMessage>& messages, toolkit::Ui& ui) {
    const Rect pane = ui.max_rect();
    Geometry g{pane.min.x, pane.min.y, pane.max.x, pane.max.y};
    g.yc = g.top + ROW_HEIGHT + content_gap;
    g.yb = g.bottom - ROW_HEIGHT;
    auto& ctx = ui.ctx();

    target_row(app, messages, ui, g);
    // Read after target_row, which may just have changed the target language; status and note then
    // match the new choice in this same frame.
    const auto status = result_status(app);
    const PairNote note = prepare_pair_note(app.view_state, ctx.fonts(), g);
    const float reserve = note.shown ? note.height + note_gap : 0;
    // The switch's width is measured once, for the status bar's limit as well as for the right
    // group's places.
    const float a = widgets::tiny_label_width(ctx.fonts(), i18n::tr("AutoSpeakLabel"));
    status_bar(app, status, messages, ui, {g.left, g.right, g.yb, g.bottom, a + group_extra});
    // Leaves room above the bottom bar for the note, if shown. In a very low pane the text area
    // ends where it starts instead of getting a negative height.
    const float ya = std::max(g.yc, g.yb - view_gap - reserve);
    result_view(app, ui, g, ya);
    if (note.shown) paint_pair_note(ui, note, g, ya);
    right_group(app, messages, ui, g, a);
}

}  // namespace vellumary::main_window
