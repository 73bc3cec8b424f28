/*
 * Runs the command palette, a popup with a search field and a list of matching commands. take_keys
 * removes the toggle, Escape and navigation presses it uses from the input log, and overlay draws
 * the popup and handles the pointer; both return the chosen command's message and share the
 * PaletteState in the view state. The palette stays open only while its search field has the focus
 * or is about to get it. close notes that the earlier focus is to come back, which return_focus
 * carries out, while drop forgets it.
 */
#include "src/screens/command_palette.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "src/app/state/app.h"
#include "src/screens/palette_view.h"
#include "src/screens/search_popup.h"
#include "src/display/toolkit/areas.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"

namespace vellumary::command_palette {

namespace {

using toolkit::InputEvent;
using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Rect;

constexpr float max_width = 520;
constexpr float min_width = 200;
constexpr float max_rows = 8;
constexpr float reserved_height = 136;  // the margins, the popup's chrome and the space under it
constexpr float top_share = 0.12f;
constexpr std::uint8_t corner_radius = 20;

// Snaps to multiples of 1/32: 10.02 becomes 321 / 32 = 10.03125.
float to_32nd(float v) { return std::round(v * 32) / 32; }

Rect rounded(Rect r) { return {{to_32nd(r.min.x), to_32nd(r.min.y)}, {to_32nd(r.max.x), to_32nd(r.max.y)}}; }

toolkit::Id search_id() { return widgets::text_input_id(palette::SEARCH_FIELD); }

bool search_focused(const toolkit::Context& context, const PaletteState& state) {
    // A focus still to be given counts too; otherwise the palette would be dropped between opening
    // and the first overlay call, which hands the focus to the field.
    return state.focus_search || context.has_focus(search_id());
}

const KeyEvent* key_press(const InputEvent& event) {
    const auto* key = std::get_if<KeyEvent>(&event);
    return key && key->pressed ? key : nullptr;
}

// The toggle: K with the command modifier, Alt and Shift clear. Repeats are removed too but only a
// first press toggles, once per frame however many there were.
bool take_toggle(toolkit::InputLog& input) {
    bool first_press = false;
    (void)input.consume_if([&first_press](const InputEvent& event) {
        const KeyEvent* key = key_press(event);
        if (!key || key->key != Key::K || !key->modifiers.command() || key->modifiers.alt || key->modifiers.shift) return false;
        first_press = first_press || !key->repeat;
        return true;
    });
    return first_press;
}

bool take_escape(toolkit::InputLog& input) {
    return input.consume_if([](const InputEvent& event) {
               const KeyEvent* key = key_press(event);
               return key && key->key == Key::Escape;
           }) > 0;
}

// Arrows move with any modifiers, Tab moves down only when bare and up with Shift, and Enter
// chooses only when bare. A press that gives no move stays in the input log.
std::optional<Move> navigation_move(const KeyEvent& key) {
    const toolkit::Modifiers m = key.modifiers;
    switch (key.key) {
        case Key::ArrowDown: return Move::Down;
        case Key::ArrowUp: return Move::Up;
        case Key::Tab:
            if (m.shift && !m.alt && !m.command()) return Move::Up;
            if (!m.shift && !m.alt && !m.ctrl && !m.super_key) return Move::Down;
            return std::nullopt;
        case Key::Enter:
            if (m == toolkit::Modifiers{}) return Move::Choose;
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Removes the navigation presses in order; the library's own focus move of these keys is
// cancelled so that the focus stays in the search field.
std::vector<Move> take_moves(toolkit::Context& context) {
    std::vector<Move> moves;
    (void)context.input().consume_if([&moves](const InputEvent& event) {
        const KeyEvent* key = key_press(event);
        const auto move = key ? navigation_move(*key) : std::nullopt;
        if (move) moves.push_back(*move);
        return move.has_value();
    });
    if (std::ranges::any_of(moves, [](Move m) { return m != Move::Choose; })) context.cancel_focus_move();
    return moves;
}

// Selected 5 with 3 matches becomes 2; with no matches it is 0, which is then no valid row and
// must be checked before use.
void clamp_selected(PaletteState& state, std::size_t n) { state.selected = std::min(state.selected, n == 0 ? 0 : n - 1); }

// The index counts in rows.entries, not in the filtered matches. An entry without an action, like
// an index out of range, gives no message.
std::optional<UiMessage> chosen_message(const palette::PaletteRows& rows, std::size_t entry) {
    if (entry >= rows.entries.size() || rows.entries[entry].action == nullptr) return std::nullopt;
    return rows.entries[entry].action->message;
}

std::optional<toolkit::Vec2> primary_click(const toolkit::InputLog& input) {
    for (const auto& entry : input.entries()) {
        const auto* button = std::get_if<toolkit::PointerButtonEvent>(&entry.event);
        if (button && button->pressed && button->button == toolkit::PointerButton::Primary) return button->pos;
    }
    return std::nullopt;
}

void paint_frame(toolkit::Ui& area, const widgets::Palette& palette) {
    area.painter().add(toolkit::RectShape{area.max_rect(), toolkit::Rounding::same(corner_radius), palette.control,
                                          toolkit::Stroke{1, palette.border}, toolkit::StrokeKind::Inside, 0});
}

}  // namespace

void open(PaletteState& state, toolkit::Id focused, Screen screen) {
    state.open = true;
    state.focus_search = true;
    state.restore_focus = false;
    state.query.clear();
    state.selected = 0;
    state.return_focus = focused.value();
    state.opened_on = screen;
}

void close(PaletteState& state) {
    state.restore_focus = state.return_focus != 0;
    state.open = false;
    state.focus_search = false;
    state.query.clear();
    state.selected = 0;
}

void drop(PaletteState& state) {
    state.query.clear();
    state.selected = 0;
    state.return_focus = 0;
    state.open = false;
    state.focus_search = false;
    state.restore_focus = false;
}

Geometry geometry(Rect screen, std::size_t matches) {
    const Rect r = rounded(screen);
    const float w = r.width();
    const float h = r.height();
    const float width = std::clamp(w - 2 * MARGIN, min_width, max_width);
    const float fitting = std::max(1.0f, std::floor(std::max(h - reserved_height, ROW_HEIGHT) / ROW_HEIGHT));
    // With 3 matches and room for 6 the list gets 3 rows, with 20 matches it gets 6; with none it
    // keeps the height of one row.
    const float rows = std::max(1.0f, std::min({static_cast<float>(matches), fitting, max_rows}));
    const float list = ROW_HEIGHT * rows;
    const float x = std::max((r.min.x + r.max.x) / 2 - width / 2, r.min.x + MARGIN);
    // Never less than the top margin, since std::clamp requires that its lower bound does not
    // exceed the upper; in a low window both are the top margin.
    const float lowest = std::max(r.min.y + MARGIN, r.max.y - MARGIN - (list + CHROME_HEIGHT));
    // In a screen 800 high starting at 0 the wanted top is 0.12 * 800 = 96, moved up if the popup
    // would pass the bottom margin.
    const float y = std::clamp(r.min.y + top_share * h, r.min.y + MARGIN, lowest);
    return {Rect::from_min_size({x, y}, {width, list + CHROME_HEIGHT}), list, static_cast<std::size_t>(rows)};
}

std::optional<UiMessage> navigate(PaletteState& state, const palette::PaletteRows& rows, std::span<const Move> moves) {
    const std::size_t n = rows.matches.size();
    // Several presses of one key in a frame count once: a frame's moves are one step at most.
    const auto pressed = [moves](Move m) { return std::ranges::find(moves, m) != moves.end(); };
    // Up comes before Down: with both in one frame, row 2 of a longer list goes to 1 and back to
    // 2, whereas row 0 ends at 1.
    if (pressed(Move::Up) && state.selected > 0) --state.selected;
    if (pressed(Move::Down) && n > 0) state.selected = std::min(state.selected + 1, n - 1);
    const bool choose = pressed(Move::Choose);
    // The matches may be fewer than when the selection was last set. The clamp and the moves
    // precede the choice, so Down and Enter in one frame choose the new row.
    clamp_selected(state, n);
    if (!choose || state.selected >= n) return std::nullopt;
    auto message = chosen_message(rows, rows.matches[state.selected]);
    if (message) close(state);
    return message;
}

std::optional<UiMessage> take_keys(toolkit::Context& context, App& app) {
    PaletteState& state = app.view_state.palette;
    toolkit::InputLog& input = context.input();
    if (take_toggle(input)) {
        if (state.open) {
            close(state);
        } else {
            // The focus is read now, before the search field takes it, so that it can be restored.
            open(state, context.focused_id(), app.view_state.screen);
        }
    }
    // Past this point keys are removed only for an open palette; a closed one leaves Escape, Tab
    // and the arrows in the log.
    if (!state.open) return std::nullopt;
    if (take_escape(input)) {
        close(state);
        return std::nullopt;
    }
    // Checked before take_moves, so that the navigation keys stay in the log for the widget that
    // now has the focus.
    if (!search_focused(context, state)) {
        drop(state);
        return std::nullopt;
    }
    const std::vector<Move> moves = take_moves(context);
    return navigate(state, palette::filter(app), moves);
}

std::optional<UiMessage> overlay(toolkit::Context& context, App& app) {
    PaletteState& state = app.view_state.palette;
    if (!state.open) return std::nullopt;
    if (!search_focused(context, state)) {
        drop(state);
        return std::nullopt;
    }
    // Filtered once for the geometry, the drawing and the chosen index alike, which must all refer
    // to the same entries.
    const palette::PaletteRows rows = palette::filter(app);
    clamp_selected(state, rows.matches.size());
    // Taken once, in the first drawing after opening; from then on the real focus decides whether
    // the palette stays.
    const bool take_focus = std::exchange(state.focus_search, false);
    const auto scroll = search_popup::list_scroll(context, toolkit::Id::make("command-palette-list"), state.query,
                                                  state.selected, take_focus);
    const Geometry place = geometry(context.screen_rect(), rows.matches.size());
    const widgets::Palette& colours = widgets::current_palette(context);
    std::optional<std::size_t> chosen;
    const Rect popup = toolkit::foreground_area(context, toolkit::Id::make("command-palette"), place.rect.min,
                                                place.rect.size(), [&](toolkit::Ui& area) {
        paint_frame(area, colours);
        toolkit::Ui content = area.child(area.max_rect().shrink(MARGIN), toolkit::Direction::TopDown);
        chosen = palette::window(content, {place.rect.width() - 2 * MARGIN, &colours, &state.query, &state.selected,
                                           take_focus, rows.matches, place.list_height, rows.entries, scroll.to_top,
                                           scroll.reveal});
    });
    if (const auto click = primary_click(context.input())) {
        if (!popup.contains(*click)) {
            drop(state);
            return std::nullopt;
        }
        // A click inside the popup that chose nothing must leave the focus in the search field, or
        // the next focus check would drop the palette.
        if (!chosen) context.request_focus(search_id());
    }
    if (!chosen) return std::nullopt;
    auto message = chosen_message(rows, *chosen);
    if (message) close(state);
    return message;
}

void return_focus(toolkit::Context& context, App& app) {
    PaletteState& state = app.view_state.palette;
    if (state.open) return;
    // Both are cleared even when nothing is restored, so an old id cannot be used later. A command
    // that led to another screen gets no focus request for the old widget.
    const std::uint64_t id = std::exchange(state.return_focus, 0);
    const bool restore = std::exchange(state.restore_focus, false);
    if (id != 0 && restore && app.view_state.screen == state.opened_on) context.request_focus(toolkit::Id::from_value(id));
}

}  // namespace vellumary::command_palette
