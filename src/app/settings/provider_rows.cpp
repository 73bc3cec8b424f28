/*
 * Keeps the provider cards' rows and the settings in step. `providers_view` builds the rows from
 * the settings, `apply_key_save` changes them when the key store answers, and `providers_record`
 * reduces them again to what is saved. Rows are found by their index in the catalogue throughout,
 * and an index past the end is ignored or gives an empty value.
 */
#include "src/app/settings/provider_rows.h"

#include "core/base/unicode.h"

namespace vellumary::app {

namespace {

constexpr std::string_view ollama_id = "Ollama";
// The place of `ollama_id` in the catalogue, whose order the rows follow; the two must change
// together.
constexpr std::size_t ollama_row = 4;

std::optional<std::string> non_blank_trimmed(std::string_view text) {
    const auto trimmed = unicode::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The settings hold no key, only whether one is stored and for which host, so `key_text` stays
// empty here.
ProviderRow row_from(const ProviderViewRow& settings) {
    ProviderRow row;
    row.model_text = settings.model.value_or("");
    row.model = settings.model;
    row.base_url_text = settings.base_url.value_or("");
    row.key_host = settings.key_host;
    row.has_api_key = settings.has_api_key;
    return row;
}

}  // namespace

ProvidersView providers_view(const Settings& settings, const catalog::MemoryProbe& memory) {
    const ProviderView part = copy_settings_part(settings);
    ProvidersView view;
    view.rows.reserve(part.rows.size());
    for (const auto& row : part.rows) view.rows.push_back(row_from(row));
    view.provider_id = part.default_provider;
    view.ollama_server_text = part.ollama_server_url;
    view.ollama_server_url = part.ollama_server_url;
    view.suggested_ollama_model = std::string(catalog::default_model(ollama_id, memory).value_or(""));
    return view;
}

ProviderConfig provider_row(std::span<const ProviderRow> rows, std::size_t index) {
    if (index >= rows.size()) return {};
    const ProviderRow& row = rows[index];
    ProviderConfig config;
    config.model = row.model;
    // Taken from the edit field, so an address counts as soon as it is typed; one of spaces only
    // counts as none.
    config.base_url = non_blank_trimmed(row.base_url_text);
    config.key_host = row.key_host;
    config.is_enabled = true;
    config.has_api_key = row.has_api_key;
    return config;
}

std::string chosen_model(const ProvidersView& providers) {
    if (providers.rows.size() > ollama_row) {
        const auto& model = providers.rows[ollama_row].model;
        if (model) {
            if (auto trimmed = non_blank_trimmed(*model)) return std::move(*trimmed);
        }
    }
    return providers.suggested_ollama_model;
}

// A failure changes only `key_state`. An answer of true records the key with its host; false
// clears both, and the `key_host` passed in is ignored.
void apply_key_save(std::span<ProviderRow> rows, std::size_t index, std::optional<std::string> key_host,
                    KeySaveOutcome outcome) {
    if (index >= rows.size()) return;
    ProviderRow& row = rows[index];
    if (!outcome) {
        row.key_state = KeyState::Failed;  // the flags and the host keep what the key store last confirmed
        return;
    }
    row.key_missing = false;
    if (*outcome) {
        row.has_api_key = true;
        row.key_host = std::move(key_host);
        row.key_state = KeyState::Stored;
        return;
    }
    row.has_api_key = false;
    row.key_host.reset();
    row.key_state = KeyState::None;
}

ProviderView providers_record(const ProvidersView& providers) {
    ProviderView record{providers.provider_id, providers.ollama_server_url, {}};
    record.rows.reserve(providers.rows.size());
    for (const auto& row : providers.rows) {
        record.rows.push_back({row.model, non_blank_trimmed(row.base_url_text), row.key_host, row.has_api_key});
    }
    return record;
}

// The caller keeps `next` between calls. With rows 0 and 2 edited, the calls give index 0 (`next`
// 1), index 2 (`next` 3) and then none. `key_edited` is not cleared here, so `next` alone prevents
// repeats.
std::optional<PendingKeySave> next_pending_key_save(std::span<const ProviderRow> rows, std::size_t& next,
                                                    std::string_view ollama_server_url) {
    for (; next < rows.size(); ++next) {
        const ProviderRow& row = rows[next];
        if (!row.key_edited) continue;
        // Moved on by hand, because returning skips the loop's own increment.
        const std::size_t index = next++;
        PendingKeySave save{SecretString(unicode::trim(row.key_text.view())), index, std::nullopt};
        if (index < catalog::PROVIDERS.size()) {
            const ProviderConfig config = provider_row(rows, index);
            // Worked out from the address as it now stands in the row, so that the key is recorded
            // for the server it will be used with.
            save.key_host = catalog::key_host(catalog::PROVIDERS[index], config.base_url, ollama_server_url);
        }
        return save;
    }
    return std::nullopt;
}

}  // namespace vellumary::app
