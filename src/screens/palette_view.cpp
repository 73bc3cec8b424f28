/*
 * Turns the table of actions into the rows of a searchable popup and draws that popup. filter has
 * entries keep the table rows that are offered in the palette and available now, then adds the
 * positions of those matching the query. Both sequences go into window, which draws the title, the
 * search field and a scroll area where list lays out the rows. The highlight is a position among
 * the matches, while a choice comes back as an index into the entries, so the two numbers must not
 * be mixed.
 */
#include "src/screens/palette_view.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/picker/normalize.h"
#include "src/app/state/app.h"
#include "src/display/bidi.h"
#include "src/display/toolkit/areas.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"
#include "src/screens/main_window.h"
#include "src/screens/main_window_status.h"
#include "src/screens/search_popup.h"
#include "src/screens/ui.h"

namespace vellumary::palette {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float space_below_field = 8;
constexpr float no_match_size = 13;
constexpr float label_size = 14;
constexpr float shortcut_size = 11.5f;
constexpr float text_left = 12;
constexpr float shortcut_right = 12;
constexpr float label_gap = 8;
constexpr float least_label_width = 20;
constexpr std::uint8_t row_radius = 6;

bool request_running(const ViewState& v) {
    return v.result.job_state == JobState::Translating || v.result.job_state == JobState::ReadingImage;
}

// The message a row carries, not its id, decides whether its label changes. Only v.recording is
// asked here, while availability also counts a recording that is ending.
std::string entry_label(const actions::ActionRow& row, const ViewState& v) {
    if (std::holds_alternative<UiMessage::Speak>(row.message.value) && v.speaking) return std::string(i18n::tr("CommandSpeakStop"));
    if (std::holds_alternative<UiMessage::Dictate>(row.message.value) && v.recording) {
        return std::string(i18n::tr("MicBtnStopDictationTooltip"));
    }
    return std::string(row.label());
}

// Gives nullopt for a row without a shortcut and for the model row while the hot key uses M;
// paint_row and accessible_label then leave the shortcut out.
std::optional<std::string> entry_shortcut(const actions::ActionRow& row, bool hotkey_uses_m) {
    if (!row.shortcut || (row.id == "model" && hotkey_uses_m)) return std::nullopt;
    return actions::shortcut_text(*row.shortcut);
}

bool offered_in_palette(const actions::ActionRow& row) {
    return std::ranges::find(row.surfaces, actions::Surface::Palette) != row.surfaces.end();
}

void no_match(toolkit::Ui& ui, float width, const widgets::Palette& colours) {
    search_popup::wrapped_lines(ui, width, i18n::tr("PaletteNoMatch"), no_match_size, colours.text_muted);
}

// One entry's row: highlight, shortcut at the right, the label cut to the room left of it.
void paint_row(toolkit::Ui& ui, Rect row, const actions::PaletteEntry& entry, bool highlighted, const widgets::Palette& colours) {
    // Clipped to the row, because the least label width below can ask for more room than a narrow
    // row has.
    toolkit::Painter painter = ui.painter().with_clip_rect(row);
    if (highlighted) painter.add(toolkit::RectShape{row, toolkit::Rounding::same(row_radius), colours.control_hover, {}});
    toolkit::Fonts& fonts = ui.ctx().fonts();
    float shortcut_width = 0;
    if (entry.shortcut) {
        const auto galley = widgets::layout_line(fonts, *entry.shortcut, widgets::regular(shortcut_size), colours.text_muted);
        shortcut_width = galley->size().x;
        const Vec2 pos{row.max.x - shortcut_right - shortcut_width, row.center().y - galley->size().y / 2};
        search_popup::paint_text(painter, pos, galley, colours.text_muted);
    }
    // A row 400 wide with a shortcut 50 wide leaves 400 - 24 - 50 - 8 = 318 for the label. At 90
    // wide with a shortcut of 60 the sum is -2, and the label still gets 20.
    const float room = std::max(row.width() - 2 * text_left - shortcut_width - label_gap, least_label_width);
    const widgets::FontId font = widgets::regular(label_size);
    const std::string shown = widgets::elide_to_width(fonts, entry.label, room, font);
    const auto galley = widgets::layout_line(fonts, shown, font, colours.text);
    search_popup::paint_text(painter, {row.min.x + text_left, row.center().y - galley->size().y / 2}, galley, colours.text);
}

// Uses the whole label, not the cut one that paint_row draws.
std::string accessible_label(const actions::PaletteEntry& entry) {
    if (!entry.shortcut) return entry.label;
    return entry.label + " " + *entry.shortcut;
}

}  // namespace

// A recording that is still ending counts as recording, and a source text of nothing but white
// space counts as no text.
actions::AvailabilityFacts availability(const App& app) {
    const ViewState& v = app.view_state;
    return {
        .main_screen_shown = v.screen == Screen::Main,
        .assistant_shown = v.screen == Screen::Assistant,
        .dictation_can_run = v.dictation_available,
        .recording = v.recording || v.recording_ending,
        .transcribing = v.transcribing,
        .read_aloud_can_run = v.read_aloud_available,
        .reading_aloud = v.speaking,
        .result_present = main_window::result_exists(v),
        .save_dialog_open = v.saving,
        .request_running = request_running(v),
        .source_has_text = !unicode::trim(v.source_text).empty(),
        .active_provider_usable = app.active_provider().has_value(),
    };
}

// Each entry keeps a pointer to its row, so the table behind the span must outlive the entries.
// The facts are read once, so one frame judges all rows by the same state.
std::vector<actions::PaletteEntry> entries(std::span<const actions::ActionRow> table, const App& app) {
    const actions::AvailabilityFacts facts = availability(app);
    const bool uses_m = main_window::hotkey_uses_m(app);
    std::vector<actions::PaletteEntry> out;
    for (const actions::ActionRow& row : table) {
        if (!offered_in_palette(row) || !actions::available(row.availability, facts)) continue;
        out.push_back({entry_label(row, app.view_state), actions::keywords(row), entry_shortcut(row, uses_m), &row});
    }
    return out;
}

PaletteRows filter(const App& app) {
    PaletteRows rows{entries(actions::ACTIONS, app), {}};
    std::vector<std::string> words;
    // Each query word is normalized before it is compared with the entries.
    for (const std::string_view word : picker::query_words(app.view_state.palette.query)) words.push_back(picker::normalize(word));
    const std::size_t n = rows.entries.size();
    // Each search starts just after the last hit, which keeps table order and lists no entry
    // twice. With five entries and hits at 1 and 4, from goes 0, 2, 5 and the loop ends.
    for (std::size_t from = 0; from < n;) {
        const auto found = actions::matches(rows.entries, from, n, words);
        if (!found) break;
        rows.matches.push_back(*found);
        from = *found + 1;
    }
    return rows;
}

// The palette and query pointers must be set; selected is read only when there are matches, and is
// never written here. The matches come in ready made, so an edit in the search field does not
// change the rows drawn below it in this call.
std::optional<std::size_t> window(toolkit::Ui& ui, const WindowInput& input) {
    const widgets::Palette& colours = *input.palette;
    search_popup::title(ui, input.width, i18n::tr("PaletteTitle"), colours);
    const toolkit::Id search = widgets::text_input_id(SEARCH_FIELD);
    if (input.take_focus) ui.ctx().request_focus(search);
    const std::string_view hint = i18n::tr("PaletteSearch");
    (void)widgets::text_field(ui, input.width, search, *input.query, hint, hint, false, false);
    ui.add_space(space_below_field);
    if (input.matches.empty()) {
        no_match(ui, input.width, colours);
        return std::nullopt;
    }
    std::optional<std::size_t> chosen;
    toolkit::ScrollAreaOptions options;
    options.salt = toolkit::Id::make("command-palette-list");
    options.max_height = input.list_height;
    options.min_scrolled_height = input.list_height;
    options.to_top = input.to_top;
    // The rows follow each other without gaps.
    const float highlighted_top = static_cast<float>(*input.selected) * ROW_HEIGHT;
    if (input.reveal) options.reveal = toolkit::ContentSpan{highlighted_top, highlighted_top + ROW_HEIGHT};
    options.bar = ui::floating_bar(colours);
    (void)toolkit::scroll_area(ui, options, [&](toolkit::Ui& content, Rect) {
        chosen = list(content, {input.width, &colours, *input.selected, input.matches, input.entries});
    });
    return chosen;
}

// With matches {2, 5} and selected 1, entry 5 is highlighted, and a click on that row returns 5,
// not 1.
std::optional<std::size_t> list(toolkit::Ui& ui, const ListInput& input) {
    toolkit::Context& ctx = ui.ctx();
    const Rect visible = ui.clip_rect();
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < input.matches.size(); ++i) {
        const std::size_t index = input.matches[i];
        // Matches and entries are separate spans, so a position past the end is skipped before it
        // is used as an index.
        if (index >= input.entries.size()) continue;
        const actions::PaletteEntry& entry = input.entries[index];
        const Rect row = Rect::from_min_size(ui.cursor(), {input.width, ROW_HEIGHT});
        ui.advance_past(row);
        // Takes back the spacing added after the row; otherwise the rows would drift away from the
        // offsets that window computes for reveal.
        ui.add_space(-ui.item_spacing().y);
        // Rows out of view still take an id and are reported for accessibility; only the painting
        // is skipped, so scrolling does not shift the automatic ids of later rows.
        const toolkit::Response r = ui.interact(row, ui.next_auto_id(), toolkit::Sense::click_and_focus());
        ctx.access().report(r, toolkit::AccessRole::ListItem, accessible_label(entry)).selected = i == input.selected;
        if (search_popup::chosen(ui, r)) chosen = index;
        if (!search_popup::overlaps(row, visible)) continue;
        paint_row(ui, row, entry, i == input.selected || r.hovered, *input.palette);
    }
    return chosen;
}

}  // namespace vellumary::palette
