// The Prompt tab: the translation and improve prompts, each in a fixed-height editor with a button
// that puts back the built-in text, and the tone of translations.
#pragma once

#include <string>
#include <string_view>

#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

inline constexpr float PROMPT_EDITOR_HEIGHT = 120;

// The reset button acts only while the prompt differs from its built-in text, byte for byte.
[[nodiscard]] bool reset_enabled(std::string_view prompt, std::string_view built_in);

// An editor as wide as the area (at least 1) and 120 tall, scrolling inside with the tabs' bar;
// edits `text` in place, as typed.
void prompt_editor(toolkit::Ui& ui, std::string_view id_name, std::string& text, std::string_view accessible_label);

// The row of the reset button, drawn disabled unless `enabled`; a click puts `built_in` into `text`.
void reset_button(toolkit::Ui& ui, bool enabled, std::string_view accessible_label, std::string& text,
                  std::string_view built_in);

// The translation prompt's card with the tone drop-down, then the improve prompt's card.
void prompt_tab(toolkit::Ui& column, App& app);

}  // namespace vellumary::prefs_view
