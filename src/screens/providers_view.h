// One provider's card on the Providers tab: the key with its notes and tests, the custom endpoint's
// address, the local Ollama server's address, status and download, and the model row they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/providers/catalog.h"
#include "core/providers/probe.h"
#include "src/app/frame/ui_message.h"
#include "src/app/settings/provider_rows.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::providers_view {

inline constexpr float CARD_ROW_SPACING = 8;  // between the card's rows, and between its buttons
inline constexpr float KEY_ROW_RESERVE = 42;  // the eye button and the gap before it
inline constexpr float KEY_FIELD_MIN_WIDTH = 40;
inline constexpr float MODEL_ROW_SPACE = 8;  // above the model row, and below it on the Ollama card
inline constexpr float STATUS_SIZE = 13;     // status and note lines, in the text colour
inline constexpr float BAR_HEIGHT = 8;
inline constexpr std::uint8_t BAR_RADIUS = 4;

// The card an entry gets: a user-supplied address, else a key that must be there, else none.
enum class CardKind : std::uint8_t { Key, CustomEndpoint, Ollama };
[[nodiscard]] CardKind card_kind(const ProviderInfo& entry);

// The content of the card of `entry`, the catalogue row at `index`, drawn into the card's area.
void show(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, App& app, std::vector<UiMessage>& messages);
// The same over the provider state alone, which is all a card reads and edits.
void card(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, ProvidersView& providers,
          std::vector<UiMessage>& messages);

// The buttons of the key card, by the rules of `key_buttons`.
struct KeyButtons {
    bool test = false;      // "Test the key": a chosen model not blank, or a default of the catalogue's
    bool key_page = false;  // "Get your {0} key": the catalogue knows the page
};
[[nodiscard]] KeyButtons key_buttons_shown(const ProviderInfo& entry, const ProviderRow& row);
// The key card's button row, wrapping when the card is narrow; "Load Models" is always there.
void key_buttons(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, const ProviderRow& row,
                 std::vector<UiMessage>& messages);

// The model drop-down's rows: the first (the default or a request to choose), the listed ids in
// order, then the trimmed choice when it is neither blank nor listed; `selected` is the first row
// after the first one that equals the trimmed choice, else 0.
struct ModelItems {
    std::vector<std::string> items;
    std::size_t selected = 0;
};
[[nodiscard]] std::string first_model_item(const ProviderInfo& entry, std::string_view suggested_ollama_model);
[[nodiscard]] ModelItems model_items(std::string_view first, std::span<const std::string> listed,
                                     const std::optional<std::string>& chosen);
// What picking row `item` makes the row's model: none for the first, else that row's text trimmed.
[[nodiscard]] std::optional<std::string> picked_model(std::span<const std::string> items, std::size_t item);
// The model row of every card: the custom endpoint's field or the drop-down, then the listing's line.
void model_row(toolkit::Ui& ui, const ProviderInfo& entry, ProviderRow& row, std::string_view suggested_ollama_model,
               std::string_view ollama_server_url);

// Where a failure is told: after a key test, or after a model listing.
enum class FailureContext : std::uint8_t { KeyTest, Listing };
// The failure's text by kind and context, {0} the shown name; `model` is the model tested, and
// an unreachable local server names `ollama_server_url`.
[[nodiscard]] std::string probe_error_text(const ProviderInfo& entry, KeyTestOutcome::Verdict kind,
                                           std::optional<std::uint16_t> status, std::string_view model,
                                           FailureContext context, std::string_view ollama_server_url);
// A failed listing's text, as the card and the model picker show it.
[[nodiscard]] std::string models_error_text(const ProviderInfo& entry, const ProbeFailure& failure,
                                            std::string_view ollama_server_url);
// The line under the buttons by the test's state; none while untested.
[[nodiscard]] std::optional<std::string> test_status_text(const ProviderInfo& entry, const KeyTestState::Value& test,
                                                          std::string_view ollama_server_url);
// The two key notes, each empty when not shown: the save's outcome, then the other address.
struct KeyNotes {
    std::string_view saved;
    std::string_view other_host;
};
[[nodiscard]] KeyNotes key_storage_text(const ProviderRow& row);

// The custom endpoint's address field lost the focus: the address check, then a key kept for
// another origin emptied. True when the address leads back to the origin of the kept key, which
// is then to be read from the key store again.
[[nodiscard]] bool apply_server_address(const ProviderInfo& entry, ProviderRow& row, std::string_view ollama_server_url);
// The Ollama address field lost the focus: a passing address becomes the one in use.
void apply_ollama_address(ProvidersView& providers);

// The Ollama card's server line by the check's report and the address's locality; none before a check.
[[nodiscard]] std::optional<std::string> ollama_status_text(const OllamaCheckState& check, std::string_view server_url);
// The install banner: a local server that gave no version and whose program was not found.
[[nodiscard]] bool shows_install_banner(const OllamaCheckState& check, std::string_view server_url);
// The download button: the server answered, none of its models is `model_in_use`, none downloads.
[[nodiscard]] bool shows_download(const OllamaCheckState& check, const OllamaPullState::Value& pull,
                                  std::string_view model_in_use);
// The filled part of the download bar: min(percent / 100, 1).
[[nodiscard]] float bar_fraction(std::uint8_t percent);
// The Ollama card's button row: "Check Status" and "Load Models", wrapping when narrow.
void ollama_buttons(toolkit::Ui& ui, std::vector<UiMessage>& messages);
// The Ollama card: its address, buttons, test line, model row, server status, models and download.
void ollama_card(toolkit::Ui& ui, ProvidersView& providers, std::vector<UiMessage>& messages);

// Shared by the two files of the cards.
toolkit::Response status_line(toolkit::Ui& ui, std::string_view text);
// A note line above a card's buttons (none while `text` is empty). While the primary button is
// down or changes in this frame it keeps the text it had at the press, so that a note which leaving
// a field makes appear or go does not move the button under a click between its press and release.
void steady_note(toolkit::Ui& ui, toolkit::Id id, std::string_view text);
// A row laid out left to right, 8 apart both ways, wrapping onto further lines; `draw` fills it.
template <class Draw>
void button_row(toolkit::Ui& ui, std::string_view name, Draw&& draw) {
    toolkit::Ui row = ui.child_with_id(ui.available_rect(), toolkit::Direction::LeftToRightWrapping, ui.id().with(name));
    row.set_item_spacing({CARD_ROW_SPACING, CARD_ROW_SPACING});
    draw(row);
    ui.advance_past(toolkit::Rect{row.max_rect().min, {row.max_rect().max.x, row.content_bottom()}});
}
[[nodiscard]] toolkit::Id field_id(std::string_view name, std::string_view provider_id);

}  // namespace vellumary::providers_view
