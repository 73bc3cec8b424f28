// The model picker's rows (every model of every provider usable now, with its price and image
// marker), their search, the inside of its popup and the choice of a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/settings/provider_rows.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/areas.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary {
class App;
}

namespace vellumary::model_picker {

// The search field's name; its widget id is `widgets::text_input_id` of it.
inline constexpr std::string_view SEARCH_FIELD = "model-picker-search";
inline constexpr float ROW_HEIGHT = 40;

struct ModelPickerRow {
    std::string model_id;
    std::optional<std::string> price;
    std::string_view provider_id;    // the catalogue's, which lives as long as the process
    std::string_view provider_name;  // the catalogue's shown name
    std::size_t provider_index = 0;
    bool in_use = false;
    bool models_not_loaded = false;       // the provider's list was never asked for
    std::optional<bool> accepts_images;  // none: the listing did not say

    friend bool operator==(const ModelPickerRow&, const ModelPickerRow&) = default;
};

// A price in millionths per million tokens as the rows show it: under a hundredth with up to six
// decimals ($0.00015), else units and truncated hundredths ($2.50).
[[nodiscard]] std::string price_text(std::uint64_t micros);

// The rows of every usable provider in catalogue order: its listed models, an unlisted chosen
// model in front, else its default model alone.
[[nodiscard]] std::vector<ModelPickerRow> candidates(const App& app);

// The positions of the rows that the query finds in the shown name and the model id, the row in
// use first.
[[nodiscard]] std::vector<std::size_t> matching(std::span<const ModelPickerRow> rows, std::string_view query);

// What a drawing of the popup gives back: a chosen row (its index in the rows), or the catalogue
// position of a provider whose models are to be loaded.
struct Choice {
    std::optional<std::size_t> row;
    std::optional<std::size_t> load;
};

struct ListInput {
    float width = 0;
    const widgets::Palette* palette = nullptr;
    std::span<const ProviderRow> providers;  // for the state of each provider's listing
    std::string_view ollama_server_url;      // named by a failure of the local server
    std::size_t selected = 0;                // among the matches
    std::span<const std::size_t> matches;
    std::span<const ModelPickerRow> rows;
};

struct WindowInput {
    ListInput list;
    std::string* query = nullptr;
    bool take_focus = false;  // the search field takes the keyboard focus
    float list_height = 0;
    bool to_top = false;                          // the list shows its first rows, as for a new query
    std::optional<toolkit::ContentSpan> reveal;  // the list scrolls this span into view
};

// The popup's content: title, search field, then the list or the no-match line.
[[nodiscard]] Choice window(toolkit::Ui& ui, const WindowInput& input);

// The matching rows, 40 px each, and after a provider's last one its failure or load link.
// Rows outside the visible part take their place but are not painted.
[[nodiscard]] Choice list(toolkit::Ui& ui, const ListInput& input);

// Where the list's content reaches as `list` lays it out: its rows, failure lines and load links.
struct ListMeasure {
    float height = 0;
    toolkit::ContentSpan highlighted;  // the highlighted row's, from the list's top
};
[[nodiscard]] ListMeasure measure(toolkit::Context& ctx, const ListInput& input);

// Closes the picker: no focus request, the query emptied, the highlight on the first row.
void close(ModelPickerState& picker);

// Closes the picker and makes the row's provider the current one and its model, trimmed, that
// provider's chosen model.
void apply_choice(App& app, const ModelPickerRow& row);

}  // namespace vellumary::model_picker
