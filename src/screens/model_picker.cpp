/*
 * Builds the rows of the model picker, ranks them against the search text and draws the popup with
 * its scrolling list. candidates makes the rows grouped by provider, matching returns indexes into
 * them in ranked order, and list draws those with a provider's failure or load link behind its
 * last match. Drawing changes no provider state: a Choice reports the chosen row or the provider
 * to load, and apply_choice puts a row into effect. measure repeats the geometry of list without
 * drawing, so a change to the height or spacing of one has to be made in the other.
 */
#include "src/screens/model_picker.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/picker/matcher.h"
#include "core/providers/catalog.h"
#include "core/usage/prices.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/areas.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"
#include "src/screens/search_popup.h"
#include "src/screens/providers_view.h"
#include "src/screens/ui.h"

namespace vellumary::model_picker {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float space_below_field = 8;
constexpr float no_match_size = 13;
constexpr float model_size = 14;
constexpr float small_size = 11.5f;
constexpr float link_size = 12;
constexpr float link_height = 24;
constexpr float text_left = 12;
constexpr float model_top = 6;
constexpr float provider_top = 23;
constexpr float price_top = 8;
constexpr float price_gap = 8;
// Lower limit for the width given to the eliding, so a narrow row with a wide price does not ask
// for zero or negative room.
constexpr float least_text_width = 20;
constexpr float space_above_failure = 4;
constexpr float space_below_failure = 8;
constexpr std::uint8_t row_radius = 6;
// Prices are in millionths of a dollar: 10'000 of them are a cent, and `unit` is a whole dollar.
constexpr std::uint64_t hundredth = 10'000;
constexpr std::uint64_t unit = 1'000'000;

// Decides whether a provider appears in the picker at all. One with a fixed address needs a stored
// key or a typed one that is not blank, a local server needs nothing, and a user-supplied address
// must not be blank.
bool usable(const ProviderInfo& entry, const ProviderRow& row) {
    switch (entry.base.kind) {
        case BaseUrl::Kind::Fixed: return row.has_api_key || !unicode::trim(row.key_text.view()).empty();
        case BaseUrl::Kind::LocalServer: return true;
        case BaseUrl::Kind::UserSupplied: return !unicode::trim(row.base_url_text).empty();
    }
    return false;
}

// Gives nothing when the provider has no default or when no model has been suggested yet. The
// result is a view, so the texts it points into must stay unchanged while it is used.
std::optional<std::string_view> default_model(const ProviderInfo& entry, const ProvidersView& providers) {
    switch (entry.default_model.kind) {
        case DefaultModel::Kind::One: return entry.default_model.models[0];
        case DefaultModel::Kind::ByMemory:
            if (providers.suggested_ollama_model.empty()) return std::nullopt;
            return providers.suggested_ollama_model;
        case DefaultModel::Kind::None: return std::nullopt;
    }
    return std::nullopt;
}

// A missing model and a blank one both come out empty, so callers test for empty alone. The view
// points into the row.
std::string_view chosen_model(const ProviderRow& row) { return row.model ? unicode::trim(*row.model) : std::string_view{}; }

// The listed models, the chosen one in front when it is not among them, else the default alone.
std::vector<std::string> model_list(const ProviderRow& row, std::optional<std::string_view> fallback) {
    std::vector<std::string> models = row.models;
    const std::string_view chosen = chosen_model(row);
    // With "c" chosen and "a" and "b" listed the result is "c", "a", "b". The comparison is exact
    // and uses the trimmed choice.
    if (!chosen.empty() && std::ranges::find(models, chosen) == models.end()) models.emplace(models.begin(), chosen);
    // Reached with an empty list when nothing is listed and nothing chosen. Without a default
    // either, the provider gets no rows.
    if (models.empty() && fallback) models.emplace_back(*fallback);
    return models;
}

// Three answers: yes, no, or unknown when the price list has no record of the provider or model.
// Where a model has several records, the last one counts.
std::optional<bool> accepts_images(const listed::ListedPrices& prices, std::string_view provider, std::string_view model) {
    const auto by_provider = prices.providers.find(std::string(provider));
    if (by_provider == prices.providers.end()) return std::nullopt;
    const auto records = by_provider->second.find(std::string(model));
    if (records == by_provider->second.end() || records->second.empty()) return std::nullopt;
    return records->second.back().input_images;
}

std::optional<std::string> price(const App& app, std::string_view provider, std::string_view model,
                                 std::optional<CalendarDay> today) {
    // These two providers are answered by name before the date is looked at, so their text appears
    // even when the day is unknown. For the others a missing day or price leaves the row without
    // one.
    if (provider == "Ollama") return std::string(i18n::tr("ModelPickerFree"));
    if (provider == "OllamaCloud") return std::string(i18n::tr("UsageNotPriced"));
    if (!today) return std::nullopt;
    const auto found = prices::lookup(provider, model, *today, app.view_state.usage.listed_prices);
    if (!found) return std::nullopt;
    const std::string in = price_text(found->input_micro);
    const std::string out = price_text(found->output_micro);
    return i18n::tr_args("ModelPickerPrice", {in, out});
}

// Prefers the day already held by the App and asks the clock function if there is none. With
// neither, looked-up prices are left out.
std::optional<CalendarDay> today(const App& app) {
    if (app.usage_day) return app.usage_day;
    if (app.clock_today) return app.clock_today();
    return std::nullopt;
}

std::shared_ptr<const toolkit::Galley> text(toolkit::Fonts& fonts, std::string_view shown, float size, toolkit::Rgba colour) {
    return widgets::layout_line(fonts, shown, widgets::regular(size), colour);
}

std::string second_line(const ModelPickerRow& row) {
    std::string line(row.provider_name);
    // The comparison with true leaves out both "no" and "unknown", so the mark appears only when
    // image input is known to be accepted.
    if (row.accepts_images == true) line.append(" \u00B7 ").append(i18n::tr("ModelPickerVision"));
    return line;
}

void paint_row(toolkit::Ui& ui, Rect rect, const ModelPickerRow& row, bool highlighted, const widgets::Palette& colours) {
    toolkit::Painter painter = ui.painter().with_clip_rect(rect);
    if (highlighted) painter.add(toolkit::RectShape{rect, toolkit::Rounding::same(row_radius), colours.control_hover, {}});
    if (row.in_use) {
        const Rect bar{{rect.min.x + 3, rect.min.y + 6}, {rect.min.x + 5, rect.max.y - 6}};
        painter.add(toolkit::RectShape{bar, toolkit::Rounding::same(1), colours.accent, {}});
    }
    toolkit::Fonts& fonts = ui.ctx().fonts();
    float price_width = 0;
    // The price is laid out first because its width decides how much room the two texts on the
    // left get.
    if (row.price) {
        const auto galley = text(fonts, *row.price, small_size, colours.text_muted);
        price_width = galley->size().x;
        search_popup::paint_text(painter, {rect.max.x - price_width, rect.min.y + price_top}, galley, colours.text_muted);
    }
    const float width = rect.width();
    // In a row 360 wide with a price 70 wide the model gets 360 - 24 - 70 - 8 = 258; a longer name
    // is elided.
    const float model_room = std::max(width - 2 * text_left - price_width - price_gap, least_text_width);
    const std::string model = widgets::elide_to_width(fonts, row.model_id, model_room, widgets::regular(model_size));
    search_popup::paint_text(painter, {rect.min.x + text_left, rect.min.y + model_top}, text(fonts, model, model_size, colours.text), colours.text);
    const float provider_room = std::max(width - price_width - 2 * text_left, least_text_width);
    const std::string provider = widgets::elide_to_width(fonts, second_line(row), provider_room, widgets::regular(small_size));
    search_popup::paint_text(painter, {rect.min.x + text_left, rect.min.y + provider_top}, text(fonts, provider, small_size, colours.text_muted),
               colours.text_muted);
}

// follower_height adds up the same two spaces and the wrapped lines; a change here must be
// repeated there, or the measured height drifts from the drawn one.
void failure_line(toolkit::Ui& ui, float width, std::string_view message, const widgets::Palette& colours) {
    ui.add_space(space_above_failure);
    search_popup::wrapped_lines(ui, width, message, small_size, colours.text_muted);
    ui.add_space(space_below_failure);
}

// A row's and a link's ids follow their provider, not their place in the list: when a listing
// arrives while the button is down, the row that comes to lie where a pressed link was is not
// the link. A row is known by its provider and its place among that provider's rows.
toolkit::Id row_id(const toolkit::Ui& ui, const ModelPickerRow& row, std::size_t place_in_provider) {
    return ui.id().with("model-row").with(row.provider_index).with(place_in_provider);
}

toolkit::Id link_id(const toolkit::Ui& ui, std::size_t provider_index) {
    return ui.id().with("load-link").with(provider_index);
}

bool load_link(toolkit::Ui& ui, float width, std::size_t provider_index, std::string_view provider_name,
               const widgets::Palette& colours) {
    const Rect rect = Rect::from_min_size(ui.cursor(), {width, link_height});
    ui.advance_past(rect);
    // Takes back the spacing that advancing past the rectangle added, so the link occupies exactly
    // link_height, the value follower_height returns for it.
    ui.add_space(-ui.item_spacing().y);
    const toolkit::Response r = ui.interact(rect, link_id(ui, provider_index), toolkit::Sense::click_and_focus());
    const std::string label = i18n::tr_args("ModelPickerLoad", {provider_name});
    ui.ctx().access().report(r, toolkit::AccessRole::Link, label);
    // Painting is skipped for a link scrolled out of view. The interaction and the accessibility
    // report above still happen, so it remains reachable there.
    if (search_popup::overlaps(rect, ui.clip_rect())) {
        const toolkit::Rgba colour = r.hovered ? colours.accent : colours.text_muted;
        const auto galley = text(ui.ctx().fonts(), label, link_size, colour);
        toolkit::Painter painter = ui.painter().with_clip_rect(rect);
        search_popup::paint_text(painter, {rect.min.x + text_left, rect.center().y - galley->size().y / 2}, galley, colour);
    }
    if (r.hovered) ui.ctx().set_cursor(toolkit::CursorIcon::PointingHand);
    return search_popup::chosen(ui, r);
}

// What follows a provider's last matching row: its failure, or the link that loads its models.
enum class Follower : std::uint8_t { Nothing, Failure, LoadLink };

Follower follower(const ListInput& input, const ModelPickerRow& row) {
    // The index is used in both the input's providers and the catalog, so it must lie within both.
    // This check is also what protects the unchecked indexing in failure_text.
    if (row.provider_index >= input.providers.size() || row.provider_index >= catalog::PROVIDERS.size()) return Follower::Nothing;
    // Tested before the link, so a failed listing shows its message even if the row is marked as
    // not loaded.
    if (std::holds_alternative<ModelListState::Failed>(input.providers[row.provider_index].model_list)) return Follower::Failure;
    return row.models_not_loaded ? Follower::LoadLink : Follower::Nothing;
}

// To be called only after follower returned Failure: the indexes are not checked here, and
// std::get throws when the state is a different one.
std::string failure_text(const ListInput& input, const ModelPickerRow& row) {
    const auto& failed = std::get<ModelListState::Failed>(input.providers[row.provider_index].model_list);
    return providers_view::models_error_text(catalog::PROVIDERS[row.provider_index], failed.failure, input.ollama_server_url);
}

void provider_line(toolkit::Ui& ui, const ListInput& input, const ModelPickerRow& row, Choice& choice) {
    switch (follower(input, row)) {
        case Follower::Failure: failure_line(ui, input.width, failure_text(input, row), *input.palette); return;
        case Follower::LoadLink:
            // Reports the provider whose models should be loaded; the loading itself is left to
            // the caller.
            if (load_link(ui, input.width, row.provider_index, row.provider_name, *input.palette)) choice.load = row.provider_index;
            return;
        case Follower::Nothing: return;
    }
}

// The height of what follows the row, as `provider_line` lays it out.
float follower_height(toolkit::Context& ctx, const ListInput& input, const ModelPickerRow& row) {
    switch (follower(input, row)) {
        case Follower::Failure: {
            // Wraps the same text at the same width and size as failure_line does, which is what
            // makes the two heights agree.
            const auto lines = search_popup::wrap(ctx.fonts(), input.width, failure_text(input, row), small_size);
            // The lines are an item of the list, followed by its spacing.
            return space_above_failure + search_popup::lines_height(lines) + ctx.style().item_spacing.y + space_below_failure;
        }
        case Follower::LoadLink: return link_height;
        case Follower::Nothing: return 0;
    }
    return 0;
}

// The position among the matches of each provider's last matching row.
using LastRows = std::array<std::size_t, catalog::PROVIDERS.size()>;

// Later matches overwrite earlier ones, so the last position stays. Ranking can mix providers:
// matches from providers 0, 1, 0 give position 2 for provider 0 and 1 for provider 1.
LastRows last_rows(const ListInput& input) {
    // A provider without matches keeps 0. That does no harm, because ends_its_provider is asked
    // about rows that are among the matches.
    LastRows last{};
    for (std::size_t i = 0; i < input.matches.size(); ++i) {
        const std::size_t index = input.matches[i];
        if (index < input.rows.size() && input.rows[index].provider_index < last.size()) last[input.rows[index].provider_index] = i;
    }
    return last;
}

bool ends_its_provider(const LastRows& last, const ModelPickerRow& row, std::size_t position) {
    return row.provider_index < last.size() && last[row.provider_index] == position;
}

// The index in the rows of each provider's first row.
using FirstRows = std::array<std::size_t, catalog::PROVIDERS.size()>;

FirstRows first_rows(std::span<const ModelPickerRow> rows) {
    FirstRows first{};
    // The row count stands for "no row", since no valid index reaches it.
    first.fill(rows.size());
    // Runs backwards so that the lowest index is written last and remains. The decrement sits in
    // the condition because an unsigned index cannot go below 0.
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (rows[i].provider_index < first.size()) first[rows[i].provider_index] = i;
    }
    return first;
}

// Turns a row index into a place within its provider: with the first row at 4, index 6 gives 2.
// This relies on the rows of a provider lying together, as candidates builds them, and keeps the
// id steady when another provider's list grows. Without a known first row the index itself is
// used.
std::size_t place_in_provider(const FirstRows& first, const ModelPickerRow& row, std::size_t index) {
    return row.provider_index < first.size() && first[row.provider_index] <= index ? index - first[row.provider_index] : index;
}

}  // namespace

std::string price_text(std::uint64_t micros) {
    if (micros < hundredth) {
        // Amounts under a cent keep up to six decimals, so they do not all show as zero: 2500
        // becomes "$0.002500" and then "$0.0025". Trimming stops at five characters, which leaves
        // two decimals, so 0 shows as "$0.00".
        std::string text = fmt::format("$0.{:06}", micros);
        while (text.size() > 5 && text.back() == '0') text.pop_back();
        return text;
    }
    // The remainder is cut off, not rounded: 1'259'999 shows as "$1.25".
    return fmt::format("${}.{:02}", micros / unit, (micros % unit) / hundredth);
}

std::vector<ModelPickerRow> candidates(const App& app) {
    const ProvidersView& providers = app.view_state.settings.providers;
    const listed::ListedPrices& listed = app.view_state.usage.listed_prices;
    // Fetched once, so the rows of one list are priced for the same day.
    const std::optional<CalendarDay> day = today(app);
    std::vector<ModelPickerRow> rows;
    // Provider rows and catalog entries are matched by position, so the loop stops at the shorter
    // of the two.
    const std::size_t count = std::min(providers.rows.size(), catalog::PROVIDERS.size());
    for (std::size_t index = 0; index < count; ++index) {
        const ProviderInfo& entry = catalog::PROVIDERS[index];
        const ProviderRow& row = providers.rows[index];
        if (!usable(entry, row)) continue;
        const std::optional<std::string_view> fallback = default_model(entry, providers);
        const std::string_view chosen = chosen_model(row);
        // Without a choice of its own the provider uses its default, so that model is the one
        // marked as in use. The mark also needs the provider to be the selected one.
        const std::optional<std::string_view> in_use = chosen.empty() ? fallback : std::optional(chosen);
        const bool current = providers.provider_id == entry.id;
        // Idle means that no listing has been asked for; the flag later puts the load link behind
        // the provider's last match.
        const bool not_loaded = std::holds_alternative<ModelListState::Idle>(row.model_list);
        for (std::string& model : model_list(row, fallback)) {
            // The model's name is still needed for the price, the in-use comparison and the image
            // lookup, so model_id starts empty here and receives the text by a move afterwards.
            ModelPickerRow out{{}, price(app, entry.id, model, day), entry.id, entry.display_name, index,
                               current && in_use == model, not_loaded, accepts_images(listed, entry.id, model)};
            out.model_id = std::move(model);
            rows.push_back(std::move(out));
        }
    }
    return rows;
}

std::vector<std::size_t> matching(std::span<const ModelPickerRow> rows, std::string_view query) {
    std::vector<picker::PickerCandidate> offered;
    offered.reserve(rows.size());
    // One candidate per row in the same order and none skipped, because the returned numbers are
    // used as indexes into `rows`.
    for (const ModelPickerRow& row : rows) offered.push_back({row.provider_id, row.provider_name, row.model_id, row.in_use});
    return picker::filter_and_rank(offered, query);
}

Choice window(toolkit::Ui& ui, const WindowInput& input) {
    // The palette and the query are pointers that are followed without a check, so the caller must
    // set both.
    const widgets::Palette& colours = *input.list.palette;
    const float width = input.list.width;
    search_popup::title(ui, width, i18n::tr("ModelPickerTitle"), colours);
    // The field's id is derived from its name, so the focus can be requested before the field is
    // drawn.
    const toolkit::Id search = widgets::text_input_id(SEARCH_FIELD);
    if (input.take_focus) ui.ctx().request_focus(search);
    const std::string_view hint = i18n::tr("ModelPickerSearch");
    (void)widgets::text_field(ui, width, search, *input.query, hint, hint, false, false);
    ui.add_space(space_below_field);
    if (input.list.matches.empty()) {
        const toolkit::Response place =
            widgets::label(ui, i18n::tr("ModelPickerNoMatch"), widgets::regular(no_match_size), colours.text_muted);
        ui.ctx().access().report(place, toolkit::AccessRole::Label, i18n::tr("ModelPickerNoMatch"));
        // With no matches the list is not drawn, so the load links are not offered either and the
        // empty Choice says that nothing happened.
        return {};
    }
    Choice choice;
    toolkit::ScrollAreaOptions options;
    options.salt = toolkit::Id::make("model-picker-list");
    // Both limits get the same height, so the list area does not follow the number of matches.
    options.max_height = input.list_height;
    options.min_scrolled_height = input.list_height;
    options.to_top = input.to_top;
    options.reveal = input.reveal;
    options.bar = ui::floating_bar(colours);
    (void)toolkit::scroll_area(ui, options, [&](toolkit::Ui& content, Rect) { choice = list(content, input.list); });
    return choice;
}

Choice list(toolkit::Ui& ui, const ListInput& input) {
    toolkit::Context& ctx = ui.ctx();
    const LastRows last = last_rows(input);
    const FirstRows first = first_rows(input.rows);
    Choice choice;
    for (std::size_t i = 0; i < input.matches.size(); ++i) {
        const std::size_t index = input.matches[i];
        // Skips an index that no longer fits the rows. The position still counts, so `selected`
        // keeps its meaning for the matches after it.
        if (index >= input.rows.size()) continue;
        const ModelPickerRow& row = input.rows[index];
        const Rect rect = Rect::from_min_size(ui.cursor(), {input.width, ROW_HEIGHT});
        ui.advance_past(rect);
        // Cancels the spacing between items: rows lie exactly ROW_HEIGHT apart, which measure
        // depends on.
        ui.add_space(-ui.item_spacing().y);
        const toolkit::Response r = ui.interact(rect, row_id(ui, row, place_in_provider(first, row, index)),
                                                toolkit::Sense::click_and_focus());
        std::string label(row.provider_name);
        label.append(" ").append(row.model_id);
        // `selected` is a position among the matches, not an index into the rows.
        ctx.access().report(r, toolkit::AccessRole::ListItem, label).selected = i == input.selected;
        // Returns the index into the rows, so the caller does not have to go through the matches
        // again.
        if (search_popup::chosen(ui, r)) choice.row = index;
        // Rows outside the visible part are laid out, reported and tested for clicks but not
        // painted, which saves the text layout for long lists.
        if (search_popup::overlaps(rect, ui.clip_rect())) paint_row(ui, rect, row, i == input.selected || r.hovered, *input.palette);
        if (ends_its_provider(last, row, i)) provider_line(ui, input, row, choice);
    }
    return choice;
}

// Walks the matches with the same skips as list and adds up the same heights.
ListMeasure measure(toolkit::Context& ctx, const ListInput& input) {
    const LastRows last = last_rows(input);
    ListMeasure measured;
    for (std::size_t i = 0; i < input.matches.size(); ++i) {
        const std::size_t index = input.matches[i];
        if (index >= input.rows.size()) continue;
        const ModelPickerRow& row = input.rows[index];
        // Taken before the row's own height is added. For the third match, with a load link after
        // the first, the span starts at 2 * ROW_HEIGHT + 24.
        if (i == input.selected) measured.highlighted = toolkit::ContentSpan{measured.height, measured.height + ROW_HEIGHT};
        measured.height += ROW_HEIGHT;
        if (ends_its_provider(last, row, i)) measured.height += follower_height(ctx, input, row);
    }
    return measured;
}

// Also clears the search text and the selection, so the next opening does not start with
// leftovers.
void close(ModelPickerState& picker) {
    picker.open = false;
    picker.focus_search = false;
    picker.query.clear();
    picker.selected = 0;
}

void apply_choice(App& app, const ModelPickerRow& row) {
    close(app.view_state.model_picker);
    ProvidersView& providers = app.view_state.settings.providers;
    providers.provider_id = std::string(row.provider_id);
    // The provider has already been switched at this point; with an index outside the rows just
    // its model stays as it was.
    if (row.provider_index >= providers.rows.size()) return;
    // Trimmed here, where it is chosen, so no later reader meets the spaces of a listing.
    const std::string model(unicode::trim(row.model_id));
    ProviderRow& chosen = providers.rows[row.provider_index];
    // A blank model is stored as no choice, which makes candidates fall back to the provider's
    // default.
    chosen.model = model.empty() ? std::nullopt : std::optional(model);
    // Kept equal to the stored model, so the text shown for it does not contradict the choice.
    chosen.model_text = model;
}

}  // namespace vellumary::model_picker
