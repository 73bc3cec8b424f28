// The command palette's rows and the inside of its popup. The real list is still to come: for now
// there are no rows and the popup holds only its search field.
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

struct PaletteRows {
    std::vector<actions::PaletteEntry> entries;
    std::vector<std::size_t> matches;  // positions in `entries`, in display order
};

// The palette's entries and the ones matching `PaletteState::query`.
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
};

// Draws the popup's content; gives the entry chosen with the pointer, as its index in the entries.
[[nodiscard]] std::optional<std::size_t> window(toolkit::Ui& ui, const WindowInput& input);

}  // namespace vellumary::palette
