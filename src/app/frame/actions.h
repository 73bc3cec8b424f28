// The commands reachable without a dedicated widget (the command palette, the tray menu and the
// window's keyboard shortcuts) as one fixed table, with the palette's match step and shortcuts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/app/frame/ui_message.h"
#include "src/display/toolkit/context.h"
#include "src/display/toolkit/input.h"

namespace vellumary::actions {

enum class Surface : uint8_t { Palette = 0, Tray = 1 };

struct Shortcut {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    // The macOS Command key itself; the Super key on this desktop.
    bool mac_command = false;
    // The platform's command modifier: Ctrl on this desktop.
    bool command = false;
    toolkit::Key key = toolkit::Key::None;
};

// A label in the current interface language; the view lives as long as the process.
using Label = std::string_view (*)();

struct ActionRow {
    UiMessage message;
    std::string_view id;
    Label label;
    std::span<const Label> extra_labels;  // search words of the palette, never shown
    std::span<const Surface> surfaces;
    std::optional<Shortcut> shortcut;
    uint8_t availability = 0;  // the rule of `available`
};

// One tiny function per interface-text key of the table.
namespace label {
[[nodiscard]] std::string_view translate_btn();
[[nodiscard]] std::string_view improve_btn();
[[nodiscard]] std::string_view copy_btn();
[[nodiscard]] std::string_view save_translation_tooltip();
[[nodiscard]] std::string_view save_btn();
[[nodiscard]] std::string_view swap_texts();
[[nodiscard]] std::string_view clear_btn();
[[nodiscard]] std::string_view model_picker_title();
[[nodiscard]] std::string_view history_btn();
[[nodiscard]] std::string_view usage_btn();
[[nodiscard]] std::string_view open_file_tooltip();
[[nodiscard]] std::string_view command_speak();
[[nodiscard]] std::string_view command_dictate();
[[nodiscard]] std::string_view theme_pearl();
[[nodiscard]] std::string_view theme_label();
[[nodiscard]] std::string_view theme_light();
[[nodiscard]] std::string_view theme_graphite();
[[nodiscard]] std::string_view theme_dark();
[[nodiscard]] std::string_view command_hide();
[[nodiscard]] std::string_view tray_preferences();
[[nodiscard]] std::string_view tray_show();
[[nodiscard]] std::string_view tray_quit();
}  // namespace label

namespace detail {
inline constexpr std::array<Surface, 1> palette_only{Surface::Palette};
inline constexpr std::array<Surface, 2> palette_and_tray{Surface::Palette, Surface::Tray};
inline constexpr std::array<Surface, 1> tray_only{Surface::Tray};
inline constexpr std::array<Label, 1> save_words{label::save_btn};
inline constexpr std::array<Label, 2> light_words{label::theme_label, label::theme_light};
inline constexpr std::array<Label, 2> dark_words{label::theme_label, label::theme_dark};
inline constexpr Shortcut command_key(toolkit::Key key) { return {.command = true, .key = key}; }
}  // namespace detail

// Filled at compile time (constinit); the text of `PasteFile` keeps the table from being constexpr.
// clang-format off
inline constinit const std::array<ActionRow, 18> ACTIONS{{
    {UiMessage::Translate{},       "translate",      label::translate_btn,            {},                  detail::palette_only,     detail::command_key(toolkit::Key::Enter),  7},
    {UiMessage::Improve{},         "improve",        label::improve_btn,              {},                  detail::palette_only,     std::nullopt,                              7},
    {UiMessage::CopyResult{},      "copy",           label::copy_btn,                 {},                  detail::palette_only,     Shortcut{.shift = true, .command = true, .key = toolkit::Key::C}, 3},
    {UiMessage::SaveTranslation{}, "save",           label::save_translation_tooltip, detail::save_words,  detail::palette_only,     std::nullopt,                              4},
    {UiMessage::SwapTexts{},       "swap",           label::swap_texts,               {},                  detail::palette_only,     std::nullopt,                              6},
    {UiMessage::ClearDocument{},   "clear",          label::clear_btn,                {},                  detail::palette_only,     std::nullopt,                              1},
    // Plain ctrl, not the command modifier.
    {UiMessage::OpenModelPicker{}, "model",          label::model_picker_title,       {},                  detail::palette_only,     Shortcut{.ctrl = true, .key = toolkit::Key::M}, 1},
    {UiMessage::OpenHistory{},     "history",        label::history_btn,              {},                  detail::palette_only,     detail::command_key(toolkit::Key::H),      8},
    {UiMessage::OpenUsage{},       "usage",          label::usage_btn,                {},                  detail::palette_only,     std::nullopt,                              8},
    {UiMessage::OpenFile{},        "import",         label::open_file_tooltip,        {},                  detail::palette_only,     std::nullopt,                              1},
    {UiMessage::Speak{},           "speak",          label::command_speak,            {},                  detail::palette_only,     std::nullopt,                              5},
    {UiMessage::Dictate{},         "dictate",        label::command_dictate,          {},                  detail::palette_only,     std::nullopt,                              2},
    {UiMessage::SetTheme{ThemeValue::Light}, "theme-pearl", label::theme_pearl,       detail::light_words, detail::palette_only,     std::nullopt,                              0},
    {UiMessage::SetTheme{ThemeValue::Dark}, "theme-graphite", label::theme_graphite,  detail::dark_words,  detail::palette_only,     std::nullopt,                              0},
    {UiMessage::HideWindow{},      "hide",           label::command_hide,             {},                  detail::palette_only,     std::nullopt,                              0},
    {UiMessage::OpenPreferences{}, "preferences",    label::tray_preferences,         {},                  detail::palette_and_tray, detail::command_key(toolkit::Key::Comma),  8},
    {UiMessage::ShowWindow{},      "show",           label::tray_show,                {},                  detail::tray_only,        std::nullopt,                              0},
    {UiMessage::Quit{},            "quit",           label::tray_quit,                {},                  detail::tray_only,        std::nullopt,                              0},
}};
// clang-format on

// The row whose id has exactly these bytes, or none.
[[nodiscard]] const ActionRow* find(std::string_view id);

// Removes every press of the row's shortcut from the frame's key events, repeats included, so
// that no widget drawn later sees it. True when a removed press was a first press, or, with
// `allow_repeat`, when any was removed; false when the id names no row or one without shortcut.
bool take_shortcut(toolkit::InputLog& input, std::string_view id, bool allow_repeat);
bool take_shortcut(toolkit::Context& context, std::string_view id, bool allow_repeat);

// Whether a key event is a press of the shortcut: alt and shift equal; with `mac_command` also
// the Super key and an equal ctrl; a shortcut with neither ctrl nor command wants no ctrl; else
// each of ctrl and command that it sets must be held.
[[nodiscard]] bool is_press_of(const toolkit::KeyEvent& event, const Shortcut& shortcut);

// The shortcut as the palette shows it: "Ctrl+Enter", "Ctrl+Shift+C", "Ctrl+,".
[[nodiscard]] std::string shortcut_text(const Shortcut& shortcut);

// The row's extra labels in the current language, each folded, joined by single spaces.
[[nodiscard]] std::string keywords(const ActionRow& row);

// One command the palette offers, rebuilt every frame while the palette is open.
struct PaletteEntry {
    std::string label;
    std::string keywords;  // already folded
    std::optional<std::string> shortcut;
    const ActionRow* action = nullptr;
};

// The palette's filter step: the first position in [from, to) whose folded label or keywords
// hold every (already folded) word as a substring; with no words, `from` itself.
[[nodiscard]] std::optional<std::size_t> matches(std::span<const PaletteEntry> entries, std::size_t from,
                                                 std::size_t to, std::span<const std::string> words);

// What the availability rules read of the App.
struct AvailabilityFacts {
    bool main_screen_shown = false;
    bool assistant_shown = false;  // the first-launch assistant
    bool dictation_can_run = false;
    bool recording = false;  // recording or ending a recording
    bool transcribing = false;
    bool read_aloud_can_run = false;
    bool reading_aloud = false;
    bool result_present = false;  // a finished result text or a line of live result text
    bool save_dialog_open = false;
    bool request_running = false;  // translating or reading an image
    bool source_has_text = false;  // a character other than white space
    bool active_provider_usable = false;  // known, and needing no key or having one
};

// Whether the palette offers a row of this availability rule (0 to 7; any other value is 8).
[[nodiscard]] bool available(uint8_t rule, const AvailabilityFacts& facts);

}  // namespace vellumary::actions
