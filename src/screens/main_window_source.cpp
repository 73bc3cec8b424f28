/*
 * Draws the source pane with rectangles worked out by hand: a top row, the text editor in the
 * middle and a bottom row, each given its part of the pane by source_pane. The widths arrive in a
 * ButtonsRowLayout, so buttons_row has to fill one before source_pane reads it. Clicks and edits
 * leave as UiMessages appended to the caller's vector, while the picked language and the typed
 * text go straight into the view state. What is shown or enabled is worked out afresh from the App
 * in each call; the functions keep no state of their own.
 */
#include "src/screens/main_window_source.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/base/format_into.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/app/state/result_figures.h"
#include "src/services/startup_view.h"
#include "src/display/bidi.h"
#include "src/display/widgets/caption.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/coverage.h"
#include "src/display/widgets/dropdown.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"
#include "src/display/widgets/voice_button.h"

namespace vellumary::main_window {
namespace {

using toolkit::Rect;
using toolkit::Vec2;
using widgets::Palette;

constexpr float editor_gap = 10;         // between the top row and the editor
constexpr float bottom_gap = 6;          // between the editor and the bottom row
constexpr float note_gap = 6;            // between the editor and the right-to-left note
constexpr float note_top = 3;            // the note's lines start this far under the editor
// Added to the widest text in buttons_row: a text 130.4 wide is rounded up to 131 and asks for a
// picker of 131 + 40 = 171.
constexpr float picker_padding = 12 + 28;  // the picker's text inset and chevron
// The 32 repeats OPEN_FILE_SIDE, so both must change together, or the limit on the picker's width
// no longer leaves the button its room.
constexpr float open_file_room = 8 + 32;   // the open-file button and the gap before it
// Twice PANE_BUTTON_PADDING, once for either side of the label. pane_button hands that padding to
// the widget, so the two values belong together.
constexpr float label_padding = 24;
constexpr float editor_inset = 10;
constexpr float caption_gap = 8;
// Smaller than MICROPHONE_ROOM by 6, which is the gap left between the microphone and the
// captions.
constexpr float microphone_width = 24;
constexpr std::uint8_t open_file_radius = 7;

// The widest text of the picker: "Detect language" and the names the embedded fonts draw whole.
float widest_picker_text(toolkit::Context& context) {
    const auto& map = context.fonts().character_map(widgets::FONT_STRONG);
    // This label is measured without asking the character map. The language names are narrowed to
    // the covered ones first, so a name left out has no influence on the width.
    float widest = app::bidi_label(context, i18n::tr("DetectLanguage"));
    for (const std::string_view name : widgets::covered_native_names(main::LANGUAGES, map)) {
        widest = std::max(widest, app::bidi_label(context, name));
    }
    return widest;
}

// Adds the laid-out heights with nothing between the lines, so callers add their own gaps; no
// lines give 0. The sum decides whether a text gets its room before anything is painted.
float sum_of_heights(std::span<const widgets::WrappedLine> lines) {
    float h = 0;
    for (const auto& line : lines) h += line.galley->size().y;
    return h;
}

// The page icon of the open-file button around the centre c.
void paint_page_icon(toolkit::Painter& painter, Vec2 c, toolkit::Rgba colour) {
    painter.add(toolkit::RectShape{{c + Vec2{-6, -7}, c + Vec2{6, 7}}, toolkit::Rounding::same(2), {}, {1.8f, colour},
                                   toolkit::StrokeKind::Middle, 0});
    // Pairs of vertical offset and length. The lines start 3 left of the centre, so the longer
    // ones end at -3 + 5.25 = 2.25, well inside the outline's right edge at 6.
    constexpr std::array<std::pair<float, float>, 3> lines{{{-3, 5.25f}, {0, 5.25f}, {3, 3.375f}}};
    for (const auto& [dy, length] : lines) {
        const Vec2 from{c.x - 3, c.y + dy};
        painter.add(toolkit::LineShape{from, {from.x + length, from.y}, {1.6f, colour}});
    }
}

// Takes a fixed square from the layout, paints it by hand and returns whether it was clicked;
// top_row turns that into the message.
bool open_file_button(toolkit::Ui& ui) {
    auto& ctx = ui.ctx();
    const Palette& palette = widgets::current_palette(ctx);
    auto response = ui.allocate_exact_size({OPEN_FILE_SIDE, OPEN_FILE_SIDE}, toolkit::Sense::click_and_focus());
    ctx.access().report(response, toolkit::AccessRole::Button, i18n::tr("OpenFileTooltip"));
    const widgets::HoverState state = widgets::hover_progress(ctx, response);
    auto painter = ui.painter();
    const auto colours = widgets::secondary_surface(palette, state.hover);
    // The icon is centred on the rectangle that paint_surface returns, not on the allocated one,
    // so the two stay together wherever the surface was painted.
    const Rect surface = widgets::paint_surface(painter, palette, response.rect, toolkit::Rounding::same(open_file_radius),
                                                colours.top, colours.bottom, std::nullopt, state.hover, state.press);
    paint_page_icon(painter, surface.center(), state.hovered ? palette.text : palette.text_secondary);
    widgets::focus_ring(ui, response, response.rect, open_file_radius);
    if (state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return response.clicked;
}

// What belonged to the previous text goes at once, before the dispatcher hears of the edit.
void forget_previous_text(App& app) {
    app.view_state.document_caption.reset();
    app.document_pages.reset();
    app.view_state.import_note.reset();
    app.clear_attachment();
}

void top_row(App& app, const ButtonsRowLayout& layout, std::vector<UiMessage>& messages, toolkit::Ui& ui, Rect band) {
    const auto items = source_items();
    toolkit::Ui left = ui.child(band, toolkit::Direction::LeftToRight);
    // The dropdown yields a value when an entry was picked; otherwise the stored choice stays. No
    // message is sent for the change.
    if (auto picked = widgets::dropdown(left, i18n::tr("SourceLanguageLabel"), app.view_state.source_choice, items,
                                        layout.picker_width)) {
        app.view_state.source_choice = *picked;
    }
    // Centres the button in the row: (34 - 32) / 2 puts it 1 below the band's top.
    const float top = band.min.y + (band.height() - OPEN_FILE_SIDE) / 2;
    toolkit::Ui right = ui.child({{band.max.x - OPEN_FILE_SIDE, top}, {band.max.x, band.max.y}}, toolkit::Direction::LeftToRight);
    if (open_file_button(right)) messages.emplace_back(UiMessage::OpenFile{});
}

// The drop hint at the bottom of the editor's inner area, under the placeholder, when both fit.
void drop_hint_lines(toolkit::Ui& ui, Rect editor) {
    auto& fonts = ui.ctx().fonts();
    // Kept at 1 or more, so that a very narrow pane does not hand the wrapping a zero or negative
    // width.
    const float w = std::max(editor.width() - 2 * editor_inset, 1.0f);
    // Backs the view that drop_hint returns, so it must stay alive and unchanged while that view
    // is in use.
    fmt::memory_buffer text;
    const auto hint = widgets::wrapped_text(fonts, drop_hint(text), widgets::regular(12.5f), w);
    const float hd = sum_of_heights(hint);
    // The placeholder is wrapped here just to learn its height; the 4 keeps it apart from the
    // hint.
    const float hp = sum_of_heights(widgets::wrapped_text(fonts, i18n::tr("SourceHint"), widgets::regular(15), w)) + 4;
    // With a placeholder part of 24 and a hint of 16 the editor must be at least 24 + 16 + 20 = 60
    // high; below that the hint is left out.
    if (editor.height() - 2 * editor_inset < hp + hd) return;
    const float bottom = editor.max.y - editor_inset;
    auto painter = ui.painter();
    widgets::paint_lines(painter, {{editor.min.x + editor_inset, bottom - hd}, {editor.min.x + editor_inset + w, bottom}},
                         bottom - hd, hint, widgets::current_palette(ui.ctx()).text_muted);
}

// xs and xe bound the room that the two captions share, yb and y1 are the row's top and bottom.
// bottom_row keeps xe from falling below xs, so that room can be zero but not negative.
struct BottomRow {
    float xs = 0;
    float xe = 0;
    float yb = 0;
    float y1 = 0;
};

// The detected language right-aligned against xe; gives the width it took.
float detected_caption(const App& app, toolkit::Ui& ui, const BottomRow& row, toolkit::Rgba colour) {
    const auto& detected = app.view_state.result.detected_language;
    if (!detected) return 0;
    auto& fonts = ui.ctx().fonts();
    fmt::memory_buffer text;
    const std::string shown = widgets::fit_caption(fonts, format_into(text, "{}: {}", i18n::tr("Detected"), *detected),
                                                   std::max(row.xe - row.xs, 0.0f));
    // No room for the text counts as no caption: the 0 tells bottom_row to leave no gap for it
    // either.
    if (shown.empty()) return 0;
    // The caption is placed by its left edge, so right alignment needs the width of the fitted
    // text first. The font has to be the one the caption is drawn with.
    const float cw = widgets::text_width(fonts, widgets::regular(widgets::CAPTION_SIZE), shown);
    (void)widgets::caption(ui, row.yb, row.y1, row.xe - cw, shown, colour);
    return cw;
}

// The first that applies wins: recording, then transcribing, then the caption of the imported
// document. A recording that is just ending still counts as recording; without any of them there
// is no status.
std::optional<std::string> status_caption(const App& app) {
    const ViewState& v = app.view_state;
    if (v.recording || v.recording_ending) return std::string(i18n::tr("StatusRecording"));
    if (v.transcribing) return std::string(i18n::tr("StatusTranscribing"));
    return v.document_caption;
}

void microphone(App& app, std::vector<UiMessage>& messages, toolkit::Ui& ui, const BottomRow& row, float x0) {
    const ViewState& v = app.view_state;
    const bool active = v.recording || v.recording_ending;
    // A recording or transcription under way keeps the button even when dictation is no longer
    // available, so there is still something to stop it with.
    if (!active && !v.transcribing && !v.dictation_available) return;
    const float top = row.yb + (row.y1 - row.yb - widgets::VOICE_BUTTON_SIDE) / 2;
    toolkit::Ui area = ui.child({{x0, top}, {x0 + microphone_width, row.y1}}, toolkit::Direction::LeftToRight);
    const std::string_view tip =
        active || v.transcribing ? i18n::tr("MicBtnStopDictationTooltip") : i18n::tr("MicBtnTooltip");
    if (widgets::voice_icon_button(area, tip, widgets::VoiceKind::Microphone, active, v.recording_level).clicked) {
        // The same message goes out for starting and for stopping; which of the two is meant
        // follows from the state, not from the message.
        messages.emplace_back(UiMessage::Dictate{});
    }
}

void buttons(App& app, const ButtonsRowLayout& layout, std::vector<UiMessage>& messages, toolkit::Ui& ui, Rect area) {
    const bool runnable = source_runnable(app);
    const bool busy = source_busy(app);
    toolkit::Ui row = ui.child(area, toolkit::Direction::LeftToRight);
    // The spacing must equal the BUTTON_GAP that bottom_row counted into the group's width, or the
    // second button would miss the pane's right edge.
    row.set_item_spacing({BUTTON_GAP, row.item_spacing().y});
    if (pane_button(row, runnable && !busy, i18n::tr("ImproveBtn"), widgets::ButtonStyle::Secondary, layout.improve_width)
            .clicked) {
        messages.emplace_back(UiMessage::Improve{});
    }
    if (busy) {
        // Enabled whatever the source holds, so that a running job can be cancelled after the text
        // was emptied or the provider went away.
        if (pane_button(row, true, i18n::tr("CancelBtn"), widgets::ButtonStyle::Secondary, layout.action_width).clicked) {
            messages.emplace_back(UiMessage::CancelButton{});
        }
    } else if (pane_button(row, runnable, i18n::tr("TranslateBtn"), widgets::ButtonStyle::Primary, layout.action_width)
                   .clicked) {
        messages.emplace_back(UiMessage::Translate{});
    }
}

void bottom_row(App& app, const ButtonsRowLayout& layout, std::vector<UiMessage>& messages, toolkit::Ui& ui, Rect pane) {
    const float group = layout.improve_width + BUTTON_GAP + layout.action_width;
    BottomRow row;
    row.yb = pane.max.y - ROW_HEIGHT;
    row.y1 = pane.max.y;
    row.xs = layout.room_for_microphone ? pane.min.x + MICROPHONE_ROOM : pane.min.x;
    // In a pane from 0 to 400 with buttons of 90 and 110 the group is 206 wide, so xe is 400 - 6 -
    // 206 = 188. With the microphone xs is 30, which leaves the captions 158.
    row.xe = std::max(pane.max.x - BUTTON_GAP - group, row.xs);
    const toolkit::Rgba muted = widgets::current_palette(ui.ctx()).text_muted;
    // Drawn before the status because its width decides what the status may use: when both do not
    // fit, the status is the one shortened or dropped.
    const float cw = detected_caption(app, ui, row, muted);
    if (auto status = status_caption(app)) {
        const float gap = cw > 0 ? caption_gap : 0;
        // Continuing those numbers, a detected caption of 60 leaves the status 158 - 60 - 8 = 90.
        const std::string shown = widgets::fit_caption(ui.ctx().fonts(), *status, std::max(row.xe - row.xs - cw - gap, 0.0f));
        if (!shown.empty()) (void)widgets::caption(ui, row.yb, row.y1, row.xs, shown, muted);
    }
    if (layout.room_for_microphone) microphone(app, messages, ui, row, pane.min.x);
    buttons(app, layout, messages, ui, {{pane.max.x - group, row.yb}, {pane.max.x, row.y1}});
}

}  // namespace

// The array holds views, not copies, so the text behind `first` must outlive the result.
std::array<std::string_view, NATIVE_NAMES.size() + 1> native_names_after(std::string_view first) {
    std::array<std::string_view, NATIVE_NAMES.size() + 1> items;
    items[0] = first;
    std::ranges::copy(NATIVE_NAMES, items.begin() + 1);
    return items;
}

std::array<std::string_view, NATIVE_NAMES.size() + 1> source_items() { return native_names_after(i18n::tr("DetectLanguage")); }

// A tie gives false, and so does a text in which neither direction is counted: 0 against 0.
bool mostly_right_to_left(std::string_view text) {
    const auto counts = bidi::strong_counts(text);
    return counts.right_to_left > 0 && counts.right_to_left > counts.left_to_right;
}

// The two format names are written out here and stay the same in each interface language; the
// other parts are translated. The returned view is good while `out` lives and is not written
// again.
std::string_view drop_hint(fmt::memory_buffer& out) {
    return format_into(out, "{} {} · {} · {} · {}", i18n::tr("SourceDropHint"), "PDF", "Word",
                       i18n::tr("SourceDropHintText"), i18n::tr("SourceDropHintImage"));
}

bool source_busy(const App& app) {
    const JobState s = app.view_state.result.job_state;
    // An import counts by its name alone, because the job state does not show it.
    return s == JobState::Translating || s == JobState::ReadingImage || app.view_state.import_name.has_value();
}

// Says nothing about a running job; `buttons` combines it with source_busy.
bool source_runnable(const App& app) {
    return !unicode::trim(app.view_state.source_text).empty() && app.active_provider().has_value();
}

float buttons_row(ButtonsRowLayout& layout, toolkit::Context& context, float available) {
    const float w = widest_picker_text(context);
    // The open-file button goes first: with 200 available the picker gets at most 200 - 40 = 160,
    // even if its text asks for 171. In a pane narrower than 40 it shrinks to 0.
    layout.picker_width = std::min(std::ceil(w) + picker_padding, std::max(available - open_file_room, 0.0f));
    layout.improve_width = std::ceil(app::bidi_label(context, i18n::tr("ImproveBtn")) + label_padding);
    layout.action_width = std::max(std::ceil(app::bidi_label(context, i18n::tr("TranslateBtn")) + label_padding),
                                   std::ceil(app::bidi_label(context, i18n::tr("CancelBtn")) + label_padding));
    // The microphone is counted in even when it will not fit, so the returned width depends on the
    // labels and not on `available`.
    const float needed = MICROPHONE_ROOM + layout.improve_width + BUTTON_GAP + layout.action_width;
    layout.room_for_microphone = available >= needed;
    return needed;
}

toolkit::Response pane_button(toolkit::Ui& ui, bool enabled, std::string_view label, widgets::ButtonStyle style,
                              float min_width) {
    // Disabling acts on the whole Ui it is called on, so the button gets a child scope; otherwise
    // the buttons after it would be disabled too.
    toolkit::Ui scope = ui.child(ui.available_rect(), ui.direction());
    if (!enabled) scope.disable();
    auto response = widgets::button(scope, label, label, style, min_width, PANE_BUTTON_PADDING);
    // The button was laid out in the child, so the parent's cursor is moved past it by hand.
    // Without this the next button would land on top of it.
    ui.advance_past(response.rect);
    return response;
}

void source_pane(App& app, const ButtonsRowLayout& layout, std::vector<UiMessage>& messages, toolkit::Ui& ui) {
    const Rect pane = ui.max_rect();
    const float width = pane.width();
    auto& fonts = ui.ctx().fonts();
    ViewState& view = app.view_state;

    top_row(app, layout, messages, ui, {pane.min, {pane.max.x, pane.min.y + ROW_HEIGHT}});

    const float ytop = pane.min.y + ROW_HEIGHT + editor_gap;
    // In a pane 400 high the editor spans 34 + 10 = 44 to 400 - 34 - 6 = 360. In a pane too short
    // for both rows it gets height 0 instead of a negative one.
    float ybottom = std::max(pane.max.y - ROW_HEIGHT - bottom_gap, ytop);
    widgets::WrappedLines note;
    float note_height = 0;
    // Judged before the editor runs, so the note follows an edit that changes the main direction
    // one frame later.
    if (mostly_right_to_left(view.source_text)) {
        auto lines = widgets::wrapped_text(fonts, i18n::tr("SourceRtlNote"), widgets::regular(12.5f), width);
        note_height = sum_of_heights(lines);
        // A note 32 high leaves 360 - 44 - 32 - 6 = 278, enough, and the editor then ends at 322.
        // If less than EDITOR_MIN_FOR_NOTE would remain, the note stays empty and the editor keeps
        // its full height.
        if (ybottom - ytop - note_height - note_gap >= EDITOR_MIN_FOR_NOTE) {
            ybottom -= note_height + note_gap;
            note = std::move(lines);
        }
    }

    const Rect editor{{pane.min.x, ytop}, {pane.max.x, ybottom}};
    const auto edited = widgets::text_editor(ui, editor, "source", view.source_text, i18n::tr("SourceHint"),
                                             i18n::tr("SourceTextLabel"));
    if (edited.changed) {
        forget_previous_text(app);
        // The message carries no text; whoever handles it finds the new text in the view state,
        // with the old text's leftovers already cleared.
        messages.emplace_back(UiMessage::SourceEdited{});
    }
    // Tested after the editor ran, so the hint disappears in the same frame in which the first
    // character arrives.
    if (view.source_text.empty()) drop_hint_lines(ui, editor);
    if (!note.empty()) {
        auto painter = ui.painter();
        // The note starts 3 under the editor at 325 and ends at 357, leaving the other 3 of
        // note_gap below it.
        const float top = ybottom + note_top;
        widgets::paint_lines(painter, {{pane.min.x, top}, {pane.max.x, top + note_height}}, top, note,
                             widgets::current_palette(ui.ctx()).text_muted);
    }
    bottom_row(app, layout, messages, ui, pane);
}

}  // namespace vellumary::main_window
