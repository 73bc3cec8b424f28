// The command palette over any screen: opening and closing it, the keys it takes while open, the
// popup's place and frame, clicks around it and the keyboard focus it gives back when it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/screens/palette_view.h"
#include "src/display/toolkit/context.h"

namespace vellumary {
class App;
}

namespace vellumary::command_palette {

// The three state changes. Open remembers the focused widget and the screen; Close keeps both
// for the focus return; Drop forgets everything and gives no focus back.
void open(PaletteState& state, toolkit::Id focused, Screen screen);
void close(PaletteState& state);
void drop(PaletteState& state);

// Where the popup goes on this screen rectangle with this many matching rows.
struct Geometry {
    toolkit::Rect rect;  // the popup with its frame
    float list_height = 0;
    std::size_t visible_rows = 0;
};
inline constexpr float ROW_HEIGHT = 38;
inline constexpr float MARGIN = 12;         // around the popup and inside its frame
inline constexpr float CHROME_HEIGHT = 92;  // the popup's height besides its list
[[nodiscard]] Geometry geometry(toolkit::Rect screen, std::size_t matches);

// The navigation keys' moves of the highlighted row, and Enter's choice.
enum class Move : std::uint8_t { Up, Down, Choose };

// Applies the frame's moves, each once however often it was pressed (up before down), keeps the
// highlight on a matching row and, for a choice of a matching row, closes the palette and gives
// that row's message.
[[nodiscard]] std::optional<UiMessage> navigate(PaletteState& state, const palette::PaletteRows& rows,
                                                std::span<const Move> moves);

// Before the screen is drawn: the toggle, Escape and the navigation keys. Gives the message of a
// row chosen with Enter.
[[nodiscard]] std::optional<UiMessage> take_keys(toolkit::Context& context, App& app);

// After the screen is drawn: the popup while open and the pointer around it. Gives the message
// of a row chosen with the pointer.
[[nodiscard]] std::optional<UiMessage> overlay(toolkit::Context& context, App& app);

// At the end of the pass: the focus goes back where it was when the palette opened, unless the
// screen changed meanwhile or the palette was dropped.
void return_focus(toolkit::Context& context, App& app);

}  // namespace vellumary::command_palette
