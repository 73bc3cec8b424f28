// The command palette's rows and the inside of its popup: the commands that make sense now, their
// filter by the query, the title, the search field and the list.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/frame/actions.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary {
class App;
}

namespace vellumary::palette {

// The search field's name; its widget id is `widgets::text_input_id` of it.
inline constexpr std::string_view SEARCH_FIELD = "command-palette-search";
inline constexpr float ROW_HEIGHT = 38;

// What the availability rules read of the App in this frame.
[[nodiscard]] actions::AvailabilityFacts availability(const App& app);

// The palette rows of the table whose rule holds, in table order, with the labels of the moment
// (stopping read-aloud or dictation), their folded keywords and their shortcuts.
[[nodiscard]] std::vector<actions::PaletteEntry> entries(std::span<const actions::ActionRow> table, const App& app);

struct PaletteRows {
    std::vector<actions::PaletteEntry> entries;
    std::vector<std::size_t> matches;  // positions in `entries`, in display order
};

// The entries of `actions::ACTIONS` and, in table order, the ones matching every word of
// `PaletteState::query`.
[[nodiscard]] PaletteRows filter(const App& app);

struct WindowInput {
    float width = 0;  // of the popup's content
    const widgets::Palette* palette = nullptr;
    std::string* query = nullptr;
    std::size_t* selected = nullptr;
    bool take_focus = false;  // the search field takes the keyboard focus
    std::span<const std::size_t> matches;
    float list_height = 0;
    std::span<const actions::PaletteEntry> entries;
    bool to_top = false;  // the list shows its first rows, as for a new query
    bool reveal = false;  // the list scrolls the highlighted row into view
};

// Draws the popup's content; gives the entry chosen with the pointer, as its index in the entries.
[[nodiscard]] std::optional<std::size_t> window(toolkit::Ui& ui, const WindowInput& input);

struct ListInput {
    float width = 0;
    const widgets::Palette* palette = nullptr;
    std::size_t selected = 0;  // among the matches
    std::span<const std::size_t> matches;
    std::span<const actions::PaletteEntry> entries;
};

// The matching entries, one 38 px row each; gives the entry clicked or activated, as its index in
// the entries. Rows outside the visible part take their place but are not painted.
[[nodiscard]] std::optional<std::size_t> list(toolkit::Ui& ui, const ListInput& input);

}  // namespace vellumary::palette
