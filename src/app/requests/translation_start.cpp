// The one road from the source pane's text to a text job of the engine: the long-document
// question, the wait for a key that is stored but not loaded, and the command that is sent.
#include "src/app/requests/translation_start.h"

#include <fmt/format.h>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "core/translate/interface_texts.h"
#include "core/translate/long_document.h"
#include "core/translate/prepare.h"
#include "src/app/state/app.h"

namespace vellumary {

namespace {

constexpr uint64_t units_per_kb = 1024;

struct Provider {
    std::size_t row = 0;
    ProviderInfo info;
};

// Only an unknown id or a missing row stop a start here; a missing key is reported further on.
std::optional<Provider> chosen_provider(const ProvidersView& providers) {
    const ProviderInfo* entry = catalog::find(providers.provider_id);
    if (entry == nullptr) return std::nullopt;
    const std::size_t row = catalog::index_of(*entry);
    if (row >= providers.rows.size()) return std::nullopt;
    return Provider{row, *entry};
}

struct StartFlags {
    bool bypass_cache;
    bool improve;
    bool automatic;
    std::optional<std::size_t> answered_row;  // the row whose key answer this start follows
};

void show_error(App& app, toolkit::Context& context, const TranslateError& error) {
    app.show_job_error(error, StatusNotice{app::status_kind(error), "", ""}, context);
}

std::string filled_question(const long_document::Decision& decision, const long_document::Measures& measures,
                            uint64_t calls, const ProviderInfo& provider) {
    const std::string pages = fmt::format("{}", decision.pages);
    const std::string characters = fmt::format("{}", measures.characters);
    const std::string words = fmt::format("{}", measures.words);
    const std::string call_text = fmt::format("{}", calls);
    return i18n::tr_args(decision.prompt_key, {pages, characters, words, call_text, provider.display_name});
}

std::unique_ptr<CacheLookup> cache_lookup(const RequestSummary& summary, std::shared_ptr<MemoryCache> cache,
                                          bool bypass_cache) {
    auto lookup = std::make_unique<CacheLookup>();
    lookup->source_fingerprint = summary.source_fingerprint;
    lookup->cache_key = summary.cache_key;
    lookup->memory_cache = std::move(cache);
    lookup->skip_lookup = bypass_cache;
    return lookup;
}

// Every start forgets the items parked for a question or a key, and raises the source's number.
void forget_before_start(App& app, StartFlags flags) {
    if (!flags.automatic) {
        app.typing_deadline.reset();
        app.auto_translation_failed = false;
    }
    app.last_was_improvement = flags.improve;
    app.parked_image.reset();
    app.image_send_prompt.reset();
    app.parked_pages.reset();
    app.pdf_send_prompt.reset();
    ++app.source_generation;
}

struct Source {
    std::string_view trimmed;
    bool after_reading;
};

// A long text is asked about before it is sent, unless the user agreed to this very text.
bool asked_first(App& app, toolkit::Context& context, Source source, const Settings& settings,
                 const Provider& provider, StartFlags flags) {
    const long_document::Measures measures = long_document::measure(source.trimmed);
    const long_document::Decision decision = long_document::decide(measures, app.document_pages, source.after_reading);
    if (app.confirmed_long_text && *app.confirmed_long_text == source.trimmed) return false;
    app.confirmed_long_text.reset();
    // A longer text is refused by the preparation: there is nothing to confirm.
    const bool within_limit = measures.characters <= uint64_t{settings.clipboard_max_size_kb} * units_per_kb;
    if (flags.automatic || !decision.long_text || !within_limit) return false;
    const uint64_t calls = long_document::call_count(source.trimmed, measures.weight, provider.info.id);
    app.long_document_prompt = filled_question(decision, measures, calls, provider.info);
    app.pending_long_document = PendingLongDocument{std::string(source.trimmed), flags.bypass_cache, flags.improve};
    context.request_repaint();
    return true;
}

// A user's start while an automatic one waits for the same key: the key answer starts it as the user's.
bool upgraded_waiting_start(App& app, const Provider& provider, StartFlags flags) {
    PendingKeyStart& waiting = app.pending_key_start;
    if (flags.automatic || waiting.state != KeyWaiter::Automatic || waiting.row != provider.row) return false;
    waiting = PendingKeyStart{provider.row, flags.bypass_cache, flags.improve, KeyWaiter::User};
    return true;
}

struct KeyChoice {
    std::optional<SecretString> key;  // none: the provider goes without one
};

// The key the request goes with; none when the start waits for the key store or cannot go.
std::optional<KeyChoice> key_for_start(App& app, toolkit::Context& context, const Provider& provider,
                                       StartFlags flags) {
    std::optional<SecretString> key = app.usable_key(provider.row);
    const AuthStyle style = provider.info.auth_style;
    if (key || style == AuthStyle::None) return KeyChoice{std::move(key)};
    // Once the key store has answered for the row, a stored key that did not come is not asked
    // for again: the start goes on without one or reports the missing key.
    const bool answered = flags.answered_row == provider.row;
    if (app.view_state.settings.providers.rows[provider.row].has_api_key && !answered) {
        const KeyWaiter waiter = flags.automatic ? KeyWaiter::Automatic : KeyWaiter::User;
        app.pending_key_start = PendingKeyStart{provider.row, flags.bypass_cache, flags.improve, waiter};
        // A worker that cannot start leaves the start waiting for a later answer or start.
        (void)app.run_key_store(context, key_store::LoadKey{provider.row});
        return std::nullopt;
    }
    if (!catalog::requires_key(style)) return KeyChoice{};
    app.confirmed_long_text.reset();
    if (!flags.automatic) {
        show_error(app, context,
                   errors::to_translate_error(provider.info.id, ProviderError::NoKey{}, errors::interface_texts()));
    }
    return std::nullopt;
}

// What the result area shows from now on, and what the job's answer is checked against.
void record_text_job(App& app, const RequestSummary& summary, StartFlags flags, bool strip_markup,
                     std::string_view trimmed) {
    App::TextJob job;
    job.job_id = summary.job_id;
    job.summary = summary;
    job.started = app.clock_now();
    job.automatic = flags.automatic;
    job.strip_markup = strip_markup;
    app.text_job = std::move(job);
    app.last_source = std::string(trimmed);
    app.pending_key_start.state = KeyWaiter::Nobody;
    app.confirmed_long_text.reset();
    app.pending_long_document.reset();

    app.reset_result();
    ViewState& view = app.view_state;
    view.result_cached = false;
    ResultState& result = view.result;
    result.notice.reset();
    result.job_stats.reset();
    result.job_model = summary.model;
    result.result_was_improvement = flags.improve;
    result.job_state = JobState::Translating;
}

void send_text_job(App& app, PreparedRequest prepared, bool bypass_cache) {
    auto request = std::make_unique<TranslationRequest>(std::move(prepared.request));
    if (app.translation_cache) {
        app.spawn_command(EngineCommand::TranslateTextWithCache{
            std::move(request), cache_lookup(prepared.summary, app.translation_cache, bypass_cache)});
    } else {
        app.spawn_command(EngineCommand::TranslateText{std::move(request)});
    }
    if (!app.usage_asked && !app.usage_loaded) {
        app.usage_asked = true;
        if (app.clock_today) app.usage_day = app.clock_today();
        app.spawn_command(EngineCommand::LoadUsage{++app.usage_generation});
    }
    app.set_tray_state(TrayIconState::Busy);
}

}  // namespace

namespace app {

uint8_t status_kind(const TranslateError& error) {
    using E = TranslateError;
    if (const auto* setting = error.get_if<E::Setting>()) {
        return setting->setting.kind == ProviderSetting::Kind::Client ? plain_kind : preferences_kind;
    }
    if (error.get_if<E::SourceTooLong>() || error.get_if<E::NetworkUnavailable>()) return plain_kind;
    if (error.get_if<E::NoProvider>() || error.get_if<E::NoModel>() || error.get_if<E::TranslationInterrupted>() ||
        error.get_if<E::KeyRejected>() || error.get_if<E::AccessDenied>() || error.get_if<E::Quota>() ||
        error.get_if<E::NoKey>()) {
        return preferences_kind;
    }
    return retry_kind;
}

}  // namespace app

void App::start_translation(toolkit::Context& context, bool bypass_cache, bool improve, bool automatic,
                            bool after_reading, std::optional<std::size_t> answered_row) {
    const StartFlags flags{bypass_cache, improve, automatic, answered_row};
    forget_before_start(*this, flags);
    const std::optional<Provider> provider = chosen_provider(providers());
    if (!provider) return;
    const std::string_view trimmed = unicode::trim(view_state.source_text);
    if (trimmed.empty()) return;
    long_document_prompt.reset();

    Settings settings = request_settings(provider->row, provider->info.id);
    if (asked_first(*this, context, Source{trimmed, after_reading}, settings, *provider, flags)) return;
    if (upgraded_waiting_start(*this, *provider, flags)) return;
    std::optional<KeyChoice> key = key_for_start(*this, context, *provider, flags);
    if (!key) return;

    cancel_text_job();
    const uint64_t job_id = ++job_counter;
    const bool strip_markup = settings.strip_html_xml_tags;
    std::string target = settings.default_target_language;
    auto prepared = translate::prepare_request(
        PrepareInput{std::move(key->key), settings, provider->info, trimmed, std::move(target), job_id, improve});
    if (!prepared) {
        confirmed_long_text.reset();
        show_error(*this, context, prepared.error());
        return;
    }
    record_text_job(*this, prepared->summary, flags, strip_markup, trimmed);
    send_text_job(*this, std::move(*prepared), bypass_cache);
    context.request_repaint();
}

}  // namespace vellumary
