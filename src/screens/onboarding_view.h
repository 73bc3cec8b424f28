// What the first-launch assistant draws inside its frame: the page of the current step in a
// raised card, with the assistant's message under it, and the buttons of its bar and page, each
// queuing its message when activated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/providers/catalog.h"
#include "core/providers/probe.h"
#include "src/app/frame/ui_message.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary {
class App;
}

namespace vellumary::onboarding_view {

enum class AssistantButton : std::uint8_t { Later, Finish, KeepAnyway, Continue, Next, Back, Test };

inline constexpr float PAGE_LEFT = 20;        // the page from the area's left edge
inline constexpr float MESSAGE_GAP = 10;      // between the card and the message under it
inline constexpr float PAGE_END = 12;         // below the page in the scroll area
inline constexpr float KEY_FIELD_GAP = 10;    // above the key field
inline constexpr float TEXT_SIZE = 13;        // the page's texts and its message
inline constexpr float CHOICE_TEXT_SIZE = 14;  // the provider rows' labels

// The message's red, which the palettes have no entry for: Pearl first, Graphite second.
inline constexpr toolkit::Rgba MESSAGE_PEARL = toolkit::Rgba::opaque(0x701a1a);
inline constexpr toolkit::Rgba MESSAGE_GRAPHITE = toolkit::Rgba::opaque(0xf87171);
[[nodiscard]] toolkit::Rgba message_colour(const widgets::Palette& palette);

// The providers offered on the first step: those with a default model, in catalogue order.
[[nodiscard]] bool offered(const ProviderInfo& entry);
// An offered provider's row label; the shown name for one without its own text.
[[nodiscard]] std::string choice_label(const ProviderInfo& entry);

// What a finished key test says, `name` the provider's shown name.
[[nodiscard]] std::string result_text(const KeyTestOutcome& outcome, std::string_view name);
// The hint after a working test, when the translate chord parses; none otherwise.
[[nodiscard]] std::optional<std::string> hotkey_hint(std::string_view hotkey);

// The page of the current step at `width` inside the margins, 20 in from the area's left edge;
// the area's cursor then lies 12 below it.
void page(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages, const widgets::Palette& palette);

// The button's width: its label and 16 px on each side.
[[nodiscard]] float button_width(toolkit::Fonts& fonts, AssistantButton which);

// Draws the button at the area's cursor, disabled unless `enabled`; activated, it queues its
// message (Later skips the assistant).
toolkit::Response button(toolkit::Ui& ui, AssistantButton which, bool enabled, std::vector<UiMessage>& messages);

}  // namespace vellumary::onboarding_view
