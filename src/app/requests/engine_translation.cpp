/*
 * Runs one translation from start to end on the calling thread. translate_blocking() settles the
 * key, prepares the request, sends it to the context's engine and then polls that engine's event
 * queue until the job ends or the cancel flag is set. The result is read from the engine's live
 * record, checked, passed on for the history and returned as text. Failures at any stage come back
 * as a ReplaceFailure, which keeps a cancel and an echoed source apart from other errors.
 */
#include "src/app/requests/engine_translation.h"

#include "core/providers/catalog.h"
#include "core/base/log.h"
#include "core/secrets/secrets.h"
#include "core/translate/echo.h"
#include "core/translate/interface_texts.h"
#include "core/translate/prepare.h"
#include "core/base/unicode.h"
#include "src/app/requests/history_record.h"

#include <thread>

namespace vellumary {

namespace {

using engine_translation::Context;

ReplaceFailure failed(TranslateError error) { return {ReplaceFailure::Kind::TranslateFailed, std::move(error)}; }
ReplaceFailure cancelled() { return {ReplaceFailure::Kind::Cancelled, std::nullopt}; }

const errors::TextLookup& texts() { return errors::interface_texts(); }

// A provider without stored settings gets the defaults, not an error.
ProviderConfig config_of(const Context& c) {
    const auto found = c.settings.providers.find(std::string(c.provider.id));
    return found == c.settings.providers.end() ? ProviderConfig{} : found->second;
}

bool sends_key(AuthStyle style) { return style != AuthStyle::None; }

// A key read from the store now, when one fits the provider as configured.
std::optional<SecretString> stored_key(const Context& c) {
    // A missing store, a failed read, an absent key and a key that does not fit all give none;
    // take_key() then decides whether that is an error.
    if (!c.key_store) return std::nullopt;
    KeyAnswer answer = c.key_store->get(c.provider.id);
    if (!answer) {
        log::warn(engine_translation::log_target, "the {} key could not be read ({})", c.provider.id,
                  answer.error().text());
        return std::nullopt;
    }
    if (!*answer) return std::nullopt;
    std::optional<SecretString> key = std::move(*answer);
    // A key that does not fit is dropped here, and its storage wiped with it.
    if (!engine_translation::key_fits(c.provider, c.settings, key->view())) return std::nullopt;
    return key;
}

// An error recorded in the slot ends the attempt, and a key handed over is used as it is.
// Otherwise the store is asked, but not for a provider that sends no key.
std::expected<std::optional<SecretString>, ReplaceFailure> take_key(Context& c) {
    if (auto* error = std::get_if<TranslateError>(&c.key)) return std::unexpected(failed(std::move(*error)));
    std::optional<SecretString> key;
    if (auto* loaded = std::get_if<SecretString>(&c.key)) {
        key = std::move(*loaded);
    } else if (sends_key(c.provider.auth_style)) {
        key = stored_key(c);
    }
    // A provider that accepts a key without requiring one goes on with none.
    if (!key && catalog::requires_key(c.provider.auth_style)) {
        return std::unexpected(failed(errors::to_translate_error(c.provider.id, ProviderError::NoKey{}, texts())));
    }
    return key;
}

// The context can supply its own wait, which lets a caller replace the real pause.
void sleep_for(const Context& c, std::chrono::milliseconds duration) {
    if (c.wait) {
        c.wait(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

// How the request ended: done, failed with the job's error, or cancelled by the flag.
struct Ending {
    enum class Kind : uint8_t { Done, Failed, Cancelled } kind = Kind::Done;
    std::shared_ptr<const JobError> error;
};

// Has no time limit of its own: it returns when the engine reports an end or the flag is set, so
// the engine must finish every job with one of the two events.
Ending wait_for_end(Context& c, const ReplaceGate::CancelFlag& cancel) {
    const uint64_t id = c.request_id;
    for (;;) {
        // Progress of the request and events of other ids are taken and dropped.
        for (AppEvent& event : c.engine->events()->drain()) {
            if (const auto* done = event.get_if<AppEvent::JobDone>(); done != nullptr && done->job_id == id) {
                return {Ending::Kind::Done, nullptr};
            }
            if (const auto* f = event.get_if<AppEvent::JobFailed>(); f != nullptr && f->job_id == id) {
                return {Ending::Kind::Failed, f->error};
            }
        }
        // Looked at after the events, so a job that finished before this check counts as done even
        // if the flag was set meanwhile. An empty flag means the wait cannot be cancelled.
        if (cancel && cancel->load()) {
            c.engine->send(EngineCommand::CancelTranslation{id});
            return {Ending::Kind::Cancelled, nullptr};
        }
        sleep_for(c, engine_translation::poll_interval);
    }
}

// An error with nothing to show is treated as a cancel. A network error from a local Ollama is
// turned into one that names the server address, which says more than a general connection
// failure.
ReplaceFailure job_failure(const Context& c, const JobError& error) {
    auto shown = errors::job_error_to_translate_error(c.provider.id, error, texts());
    if (!shown) return cancelled();
    const ProviderConfig config = config_of(c);
    if (shown->get_if<TranslateError::Network>() != nullptr &&
        catalog::is_local_ollama(c.provider, config.base_url, c.settings.ollama_server_url)) {
        return failed(TranslateError::OllamaUnreachable{c.settings.ollama_server_url});
    }
    return failed(std::move(*shown));
}

// What the engine's live record holds of the finished job.
struct JobCopy {
    std::string live_text;
    std::optional<CachedTranslation> cached;
    std::optional<engine::TokenUsage> usage;
};

JobCopy copy_job(const Context& c) {
    const auto& live = c.engine->live_job();
    // The copies are made while the lock is held, as the engine's side may still touch the record;
    // the rest of the work then needs no lock.
    std::lock_guard lock(live->mutex);
    return {live->live_text, live->cached_entry, live->usage};
}

// A cached translation skips the echo check and just gets its metadata. A fresh answer goes
// through finish_answer(), where a result that repeats the source becomes Echoed instead of an
// ordinary failure.
std::expected<FinishedAnswer, ReplaceFailure> finish(const RequestSummary& summary, const JobCopy& job) {
    if (job.cached) {
        return pair::answer_metadata(summary, job.cached->translated_text, job.cached->detected_language,
                                     job.cached->target_language);
    }
    AnswerOutcome outcome = echo::finish_answer(summary, job.live_text, false, nullptr, texts());
    if (auto* done = std::get_if<AnswerOutcome::Finished>(&outcome.value)) return std::move(done->answer);
    if (auto* f = std::get_if<AnswerOutcome::Failed>(&outcome.value)) {
        if (f->error.get_if<TranslateError::SourceEchoed>() != nullptr) {
            return std::unexpected(ReplaceFailure{ReplaceFailure::Kind::Echoed, std::nullopt});
        }
        return std::unexpected(failed(std::move(f->error)));
    }
    return std::unexpected(failed(TranslateError::Message{}));
}

app::BackupSettings backup_of(const Settings& s) {
    return {s.backup_directory_path, s.backup_retention_days, s.auto_backup_translations,
            s.backup_retention_confirmed};
}

}  // namespace

// Decides whether a key may go to the address now configured; a blank key never fits.
bool engine_translation::key_fits(const ProviderInfo& provider, const Settings& settings, std::string_view key) {
    if (unicode::trim(key).empty()) return false;
    const auto found = settings.providers.find(std::string(provider.id));
    const ProviderConfig config = found == settings.providers.end() ? ProviderConfig{} : found->second;
    // With no host recorded, the key fits only a provider whose address is fixed, since any other
    // could have been pointed elsewhere after the key was saved.
    if (!config.key_host) return provider.base.kind == BaseUrl::Kind::Fixed;
    return catalog::key_host(provider, config.base_url, settings.ollama_server_url) == config.key_host;
}

// Blocks until the translation has ended, so it belongs on a thread of its own. It owns the
// context, and the engine inside it goes away on return.
ReplaceTranslation engine_translation::translate_blocking(std::unique_ptr<Context> context, std::string_view source,
                                                          const ReplaceGate::CancelFlag& cancel) {
    Context& c = *context;
    auto key = take_key(c);
    // Tests for a failure, not for a key: success may hold none, which is passed on to the
    // preparation.
    if (!key) return std::unexpected(std::move(key.error()));

    auto prepared = translate::prepare_request(
        PrepareInput{std::move(*key), c.settings, c.provider, source, c.settings.default_target_language, c.request_id});
    if (!prepared) return std::unexpected(failed(std::move(prepared.error())));
    // Copied before the request is moved out; the cache lookup, the answer check and the history
    // entry all use it.
    const RequestSummary summary = prepared->summary;
    auto request = std::make_unique<TranslationRequest>(std::move(prepared->request));
    if (c.cache) {
        c.engine->send(EngineCommand::TranslateTextWithCache{
            std::move(request),
            std::make_unique<CacheLookup>(CacheLookup{summary.source_fingerprint, summary.cache_key, c.cache, false})});
    } else {
        c.engine->send(EngineCommand::TranslateText{std::move(request)});
    }

    const Ending ending = wait_for_end(c, cancel);
    if (ending.kind == Ending::Kind::Cancelled) return std::unexpected(cancelled());
    if (ending.kind == Ending::Kind::Failed) {
        // Stands in when the failure event carries no error, so the pointer is not followed
        // blindly.
        const JobError fallback = JobError::AnswerEmpty{};
        return std::unexpected(job_failure(c, ending.error ? *ending.error : fallback));
    }

    const JobCopy job = copy_job(c);
    auto answer = finish(summary, job);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->warning) log::warn(log_target, "{}", *answer->warning);

    const app::FinishedTranslation finished{job.usage, summary, *answer, c.cache, backup_of(c.settings),
                                            c.history, job.cached.has_value()};
    // Without a sink the commands are dropped, so the steps below need no separate case.
    const app::CommandSink record = c.record ? c.record : [](EngineCommand) {};
    // If no history entry can be made, the whole replacement fails and the translated text is not
    // returned.
    if (!app::make_history_entry(finished, record)) {
        return std::unexpected(failed(TranslateError::Message{}));
    }
    return std::move(answer->text);
}

}  // namespace vellumary
