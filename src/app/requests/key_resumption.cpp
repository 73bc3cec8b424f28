// The user's Cancel of whatever runs, and the key-store's answers that let a waiting text, image,
// pages or speech start go on. Keys arrive in wiping strings, so every path drops them wiped.
#include "core/base/unicode.h"
#include "core/providers/catalog.h"
#include "core/settings/speech_engines.h"
#include "src/app/state/app.h"
#include "src/app/requests/translation_start.h"

namespace vellumary {

namespace {

constexpr std::size_t ollama_row = 4;
constexpr std::size_t compatible_row = 8;

bool text_job_current(const std::optional<App::TextJob>& job) {
    return job && !job->cancel_sent && !job->has_outcome;
}

// A stopped text job keeps its improved flag and its model; its figures and details go.
void show_text_cancelled(App& app) {
    ViewState& view = app.view_state;
    view.result_cached = false;
    ResultState& result = view.result;
    result.notice.reset();
    if (view.import_note) result.notice = StatusNotice{app::plain_kind, *view.import_note, ""};
    result.job_progress = {};
    result.job_stats.reset();
    result.detected_language.reset();
    result.effective_target.reset();
    result.direction_guessed = false;
    result.job_state = JobState::Cancelled;
}

// Whether a key read for `row` belongs to the provider's address now. Rows whose address the user
// chooses take no key that was stored without one.
bool key_belongs(const App& app, std::size_t row) {
    const ProvidersView& providers = app.view_state.settings.providers;
    const ProviderRow& entry = providers.rows[row];
    if (!entry.key_host) return row != ollama_row && row != compatible_row;
    const ProviderConfig config = App::provider_row(providers.rows, row);
    const auto host = catalog::key_host(catalog::PROVIDERS[row], config.base_url, providers.ollama_server_url);
    return host && *host == *entry.key_host;
}

void take_key(App& app, std::size_t row, const SecretString& key) {
    ProviderRow& entry = app.view_state.settings.providers.rows[row];
    if (!key_belongs(app, row)) {
        entry.has_api_key = false;
        entry.key_missing = true;
        return;
    }
    if (unicode::trim(key.view()).empty()) return;
    entry.has_api_key = true;
    entry.key_missing = false;
    if (!entry.key_edited && unicode::trim(entry.key_text.view()).empty()) entry.key_text = key;
    if (std::holds_alternative<ModelListState::Idle>(entry.model_list)) app.fetch_models(row);
}

// Whether a waiting start may go now: a usable key, or a provider that needs none. A start that goes
// is told which row answered, so that a stored key that did not come is not asked for again.
bool may_go(const App& app, std::size_t row) {
    if (row >= catalog::PROVIDERS.size()) return false;
    return app.usable_key(row).has_value() || !catalog::requires_key(catalog::PROVIDERS[row].auth_style);
}

void resume_text(App& app, toolkit::Context& context, std::size_t row) {
    PendingKeyStart& waiting = app.pending_key_start;
    if (waiting.state == KeyWaiter::Nobody || waiting.row != row) return;
    const PendingKeyStart start = std::exchange(waiting, PendingKeyStart{});
    const bool automatic = start.state == KeyWaiter::Automatic;
    if (may_go(app, row)) {
        return app.start_translation(context, start.bypass_cache, start.improve, automatic, false, row);
    }
    if (!automatic) {
        app.show_job_error(TranslateError::NoProvider{}, StatusNotice{app::preferences_kind, "", ""}, context);
    }
}

// Parked items wait only while no document is being read and their provider is still the active one.
template <typename Parked>
bool parked_for(const App& app, const std::optional<Parked>& parked, std::size_t row) {
    return parked && parked->wait == ParkedWait::Key && parked->row == row && !app.view_state.import_name &&
           row < catalog::PROVIDERS.size() &&
           app.view_state.settings.providers.provider_id == catalog::PROVIDERS[row].id;
}

void resume_image(App& app, toolkit::Context& context, std::size_t row) {
    if (!parked_for(app, app.parked_image, row)) return;
    ImageItem image = std::exchange(app.parked_image, std::nullopt)->item;
    if (may_go(app, row)) return app.start_image_request(context, std::move(image), row);
    app.show_image_error(context, ImageError::NoProvider{});
}

void resume_pages(App& app, toolkit::Context& context, std::size_t row) {
    if (!parked_for(app, app.parked_pages, row)) return;
    std::vector<ScannedPage> pages = std::exchange(app.parked_pages, std::nullopt)->pages;
    if (may_go(app, row)) return app.start_pdf_pages_request(context, std::move(pages), row);
    app.show_image_error(context, ImageError::NoProvider{});
}

void resume_speech(App& app, toolkit::Context& context, std::size_t row) {
    if (!app.speech_key_wait || app.speech_key_wait->row != row) return;
    SpeechKeyWait waiting = *std::exchange(app.speech_key_wait, std::nullopt);
    const bool read_aloud = waiting.kind == SpeechKind::ReadAloud;
    std::optional<SecretString> key = app.usable_key(row);
    if (!key) return app.show_speech_hint(context, read_aloud, false);
    // The engine may have been changed in the preferences while the key was read.
    const engines::Resolved resolved = engines::resolve(waiting.choice, waiting.kind);
    const ProviderInfo* entry = catalog::find(resolved.engine.provider);
    if (entry == nullptr || catalog::index_of(*entry) != row) return app.show_speech_hint(context, read_aloud, false);
    app.resume_speech_start(context, std::move(waiting), std::move(*key));
}

}  // namespace

void App::cancel_request(toolkit::Context& context) {
    if (abort_job() || remove_image()) return context.request_repaint();
    const JobState state = view_state.result.job_state;
    if (view_state.import_name && state != JobState::Translating && state != JobState::ReadingImage) {
        ++import_generation;
        document_readers->stop.store(true);
        view_state.import_name.reset();
        return context.request_repaint();
    }
    if (!text_job_current(text_job)) return;
    text_job->cancel_sent = true;
    if (text_job->automatic) last_source.reset();
    show_text_cancelled(*this);
    spawn_command(EngineCommand::CancelTranslation{text_job->job_id});
    set_idle_icon();
    context.request_repaint();
}

void App::on_key_loaded(toolkit::Context& context, std::size_t row, std::optional<SecretString> key) {
    if (key && row < providers().rows.size() && row < catalog::PROVIDERS.size()) take_key(*this, row, *key);
    // The key's copies live on only in the row; this one is wiped as it goes.
    key.reset();
    resume_text(*this, context, row);
    resume_image(*this, context, row);
    resume_pages(*this, context, row);
    resume_speech(*this, context, row);
}

}  // namespace vellumary
