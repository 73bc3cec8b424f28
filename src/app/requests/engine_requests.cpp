// The App's requests to the engine besides the translations: key tests, model lists, the local
// server's check and downloads, warm-ups and cancels, and what every request shares.
#include "core/base/unicode.h"
#include "core/providers/catalog.h"
#include "core/translate/prompt.h"
#include "src/app/state/app.h"
#include "src/services/startup_view.h"

namespace vellumary {

namespace {

// Positions in the provider catalogue; usable_key() treats these two rows specially, so the
// numbers must follow any reordering there.
constexpr std::size_t ollama_index = 4;
constexpr std::size_t compatible_index = 8;

// A row past the end of the table falls back to English instead of reading out of range.
std::string language_code(std::size_t row) {
    return row < main::LANGUAGES.size() ? std::string(main::LANGUAGES[row].code) : std::string("en");
}

// The search resumes behind the inserted text, so a marker inside `by` is not expanded again and
// the loop ends. The marker must not be empty, as an empty one matches everywhere.
std::string replace_all(std::string text, std::string_view marker, std::string_view by) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + by.size())) {
        text.replace(at, marker.size(), by);
    }
    return text;
}

}  // namespace

// Builds the engine on first use and returns the same one afterwards. The usage ledger is fetched
// once and kept in the App, so it can be shared beyond this engine.
std::shared_ptr<Engine> App::engine() {
    if (engine_handle) return engine_handle;
    if (!usage_ledger) usage_ledger = services_.usage_ledger();
    engine_handle = std::make_shared<Engine>(event_queue, usage_ledger, services_.engine);
    engine_handle->set_listed_prices_path(listed_prices_path);
    return engine_handle;
}

void App::spawn_command(EngineCommand command) {
    // A sink, when set, takes every command, and the return before engine() means that no engine
    // is created for it.
    if (services_.command_sink) return services_.command_sink(std::move(command));
    engine()->send(std::move(command));
}

ProviderConfig App::provider_row(std::span<const ProviderRow> rows, std::size_t index) {
    return app::provider_row(rows, index);
}

// Gives the trimmed key of a row if it may be sent to the address now configured, and none
// otherwise. This is what keeps a key from following a changed base URL to another host.
std::optional<SecretString> App::usable_key(std::size_t index) const {
    const auto& rows = providers().rows;
    if (index >= rows.size()) return std::nullopt;
    SecretString key(unicode::trim(rows[index].key_text.view()));
    if (key.empty() || index >= catalog::PROVIDERS.size()) return std::nullopt;
    const ProviderRow& row = rows[index];
    if (row.key_host) {
        const ProviderConfig config = provider_row(rows, index);
        // The host is worked out afresh from the current settings. A host that cannot be
        // determined counts as a mismatch, so the key is withheld.
        const auto origin = catalog::key_host(catalog::PROVIDERS[index], config.base_url, providers().ollama_server_url);
        if (!origin || *origin != *row.key_host) return std::nullopt;
        return key;
    }
    // Without a recorded host the key may go only where the address is the maker's own.
    if (index == ollama_index || index == compatible_index) return std::nullopt;
    return key;
}

// Finds the chosen provider with its row, or none if it is unknown, has no row or lacks a required
// key. It checks the has_api_key flag rather than the key text, so a result here does not promise
// that usable_key() returns one.
std::optional<std::pair<std::size_t, ProviderInfo>> App::active_provider() const {
    const ProviderInfo* entry = catalog::find(providers().provider_id);
    if (entry == nullptr) return std::nullopt;
    const auto index = catalog::index_of(*entry);
    if (providers().rows.size() <= index) return std::nullopt;
    if (catalog::requires_key(entry->auth_style) && !providers().rows[index].has_api_key) return std::nullopt;
    return std::pair{index, *entry};
}

// Starts from a snapshot of the stored settings, or defaults without a bridge, and lays the
// window's current choices over it. The snapshot is a copy, so nothing here changes the store.
Settings App::request_settings(std::size_t index, std::string_view provider_id) const {
    Settings settings = settings_bridge ? settings_bridge->store()->snapshot() : Settings{};
    settings.default_provider = std::string(provider_id);
    settings.default_target_language = language_code(view_state.target_choice);
    // Choice 0 is automatic detection, which shifts the languages by one: choice 3 means row 2 of
    // the table.
    settings.default_source_language =
        view_state.source_choice == 0 ? std::string("auto") : language_code(view_state.source_choice - 1);
    settings.ollama_server_url = providers().ollama_server_url;
    const ProviderConfig row = provider_row(providers().rows, index);
    // Creates the entry if the snapshot has none. Just the three fields below are overwritten, so
    // the others, such as a recorded key host, keep their stored values.
    ProviderConfig& entry = settings.providers[std::string(provider_id)];
    entry.model = row.model;
    entry.has_api_key = row.has_api_key;
    entry.base_url = row.base_url;
    settings.bidirectional_secondary_language = view_state.settings.general.secondary_language;
    const auto prompts = app::prompts_to_settings(view_state.settings.prompts);
    settings.system_prompt = prompts.system_prompt;
    settings.improve_prompt = prompts.improve_prompt;
    settings.translation_tone = prompts.translation_tone;
    settings.glossary_entries = prompts.glossary_entries;
    return settings;
}

void App::test_provider(std::size_t index) {
    if (index >= catalog::PROVIDERS.size()) return;
    const ProviderInfo& entry = catalog::PROVIDERS[index];
    if (!catalog::requires_key(entry.auth_style)) {
        // A keyless provider is tested by listing its models; that answer ends the test too.
        fetch_models(index);
        if (index < providers().rows.size()) {
            ProviderRow& row = providers().rows[index];
            // The test takes over the number of the listing that fetch_models() has just started,
            // so one answer can be matched to both states.
            if (const auto* loading = std::get_if<ModelListState::Loading>(&row.model_list)) {
                row.test = KeyTestState::Testing{loading->request};
            }
        }
        return;
    }
    const std::string language = prompt::language_name(view_state.settings.general.target_language);
    // A missing or withheld key becomes an empty one and the test is still sent.
    SecretString key = usable_key(index).value_or(SecretString());
    // Key tests, model lists, server checks and downloads draw from this one counter, so their
    // numbers do not collide.
    const uint64_t request = ++providers().request_counter;
    if (index < providers().rows.size()) providers().rows[index].test = KeyTestState::Testing{request};
    auto test = std::make_unique<KeyTestRequest>();
    test->entry = entry;
    test->local_server = providers().ollama_server_url;
    test->api_key = std::move(key);
    test->system_prompt = replace_all(std::string(default_system_prompt), prompt::target_placeholder, language);
    test->settings = provider_row(providers().rows, index);
    if (index < providers().rows.size()) test->model = providers().rows[index].model;
    test->request = request;
    spawn_command(EngineCommand::TestKey{std::move(test)});
}

// Marks the row as loading and asks for its models. A row outside the table or the catalogue sends
// nothing, though it has already used up a request number.
void App::fetch_models(std::size_t index) {
    std::optional<SecretString> key = usable_key(index);
    const uint64_t request = ++providers().request_counter;
    ProviderConfig config = provider_row(providers().rows, index);
    if (index >= providers().rows.size() || index >= catalog::PROVIDERS.size()) return;
    ProviderRow& row = providers().rows[index];
    row.model_list = ModelListState::Loading{request};
    // Keeps a copy of the key this listing was made with; it has to be taken before the key is
    // moved into the request below.
    row.listing_key = key.value_or(SecretString());
    auto listing = std::make_unique<ModelListRequest>();
    listing->entry = catalog::PROVIDERS[index];
    listing->local_server = providers().ollama_server_url;
    listing->settings = std::move(config);
    listing->api_key = std::move(key);
    listing->request = request;
    spawn_command(EngineCommand::ListModels{std::move(listing)});
}

void App::check_ollama() {
    const uint64_t request = ++providers().request_counter;
    providers().ollama_check.value = OllamaCheckState::Checking{request};
    spawn_command(EngineCommand::CheckOllama{providers().ollama_server_url, request});
}

std::string App::chosen_model() const { return app::chosen_model(providers()); }

void App::pull_ollama_model() {
    // One download at a time.
    if (std::holds_alternative<OllamaPullState::Running>(providers().ollama_pull)) return;
    const uint64_t request = ++providers().request_counter;
    std::string model = chosen_model();
    // The model name is copied into the state first and moved into the command afterwards; the two
    // empty values stand until progress is known.
    providers().ollama_pull = OllamaPullState::Running{model, std::nullopt, std::nullopt, request};
    spawn_command(EngineCommand::PullOllamaModel{providers().ollama_server_url, std::move(model), request});
}

// Sends a warm-up for the chosen provider if the setting allows it. A provider that needs a key
// but has none is skipped, and keep_alive is set just when the user caused the call.
void App::preconnect(bool user_action) {
    if (!view_state.settings.general.preconnect) return;
    const ProviderInfo* entry = catalog::find(providers().provider_id);
    if (entry == nullptr) return;
    const auto index = catalog::index_of(*entry);
    if (index >= providers().rows.size()) return;
    const ProviderRow& row = providers().rows[index];
    if (catalog::requires_key(entry->auth_style) && !row.has_api_key) return;
    auto warm = std::make_unique<WarmUpRequest>();
    warm->entry = *entry;
    warm->local_server = providers().ollama_server_url;
    warm->settings = provider_row(providers().rows, index);
    warm->model = row.model;
    warm->keep_alive = user_action;
    spawn_command(EngineCommand::WarmUp{std::move(warm)});
}

// Cancels whatever is running. Page and image jobs are forgotten at once, so their late events no
// longer match a job. The text job stays in place, and cancel_sent stops a second call from
// sending another cancel.
void App::cancel_text_job() {
    if (page_job) spawn_command(EngineCommand::CancelTranslation{std::exchange(page_job, std::nullopt)->job_id});
    if (image_job) spawn_command(EngineCommand::CancelTranslation{std::exchange(image_job, std::nullopt)->job_id});
    if (text_job && !text_job->has_outcome && !text_job->cancel_sent) {
        text_job->cancel_sent = true;
        spawn_command(EngineCommand::CancelTranslation{text_job->job_id});
    }
}

}  // namespace vellumary
