// The starts of read-aloud and dictation, the stop of a reading, the abandon of a dictation, and
// the speaker's request with its wait for a stored key.
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "core/settings/speech_engines.h"
#include "src/app/state/app.h"
#include "src/app/requests/translation_start.h"
#include "src/platform/audio_segments.h"
#include "src/services/startup_view.h"

namespace vellumary {

namespace {

constexpr std::string_view log_target = "Vellumary::app";

// The dictation's language: none on detection, else the chosen row's code ("en" past the table).
std::optional<std::string> dictation_language(std::size_t source_choice) {
    if (source_choice == 0) return std::nullopt;
    // Choice 0 is detection, so the table starts at choice 1: a choice of 3 reads LANGUAGES[2].
    const std::size_t row = source_choice - 1;
    return std::string(row < main::LANGUAGES.size() ? main::LANGUAGES[row].code : std::string_view("en"));
}

// Takes a translation key, not a finished text, and leaves the repaint to the caller.
void show_start_failure(ViewState& view, std::string_view key) {
    view.result_cached = false;
    view.result.notice = StatusNotice{app::plain_kind, std::string(i18n::tr(key)), ""};
}

}  // namespace

// The worker shares the flag and sees it at its next look, after the handle here is gone. Nothing
// waits for the worker, and the call does no harm when no reading runs.
void App::stop_read_aloud() {
    if (reading) reading->stop->store(true);
    reading.reset();
    view_state.speaking = false;
}

// Signals the worker before the handle goes, because the flags cannot be reached from here
// afterwards. The display is put back to idle even without a dictation. take_dictation_events also
// ends a finished dictation through this call.
void App::abandon_dictation() {
    if (dictation) dictation->abandon();
    dictation.reset();
    dictation_starting = false;
    view_state.recording = false;
    view_state.recording_ending = false;
    view_state.transcribing = false;
    view_state.recording_level = 0;
}

bool App::dictation_running() const { return dictation.has_value(); }

bool App::dictation_locked() const { return view_state.transcribing; }

// Raises only the stop flag and keeps the handle, unlike abandon_dictation: the recording is still
// transcribed, and take_dictation_events needs the handle to receive the transcript.
void App::stop_dictation(toolkit::Context& context) {
    if (dictation) dictation->stop->store(true);
    view_state.recording = false;
    view_state.recording_ending = false;
    view_state.transcribing = false;
    view_state.recording_level = 0;
    context.request_repaint();
}

void App::start_reading(toolkit::Context& context, std::string text, std::string language, VoiceChoice choice,
                        std::optional<SecretString> key) {
    // The earlier reading stops even when the new text turns out blank. Its worker may hold
    // speech_lock a little longer, and the new worker waits there before it speaks.
    stop_read_aloud();
    SpeechTarget route = speech_engine(SpeechKind::ReadAloud, std::move(choice), std::move(key));
    // This is a view into text, which must stay alive and unmoved until the segments are made.
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty()) return;
    std::vector<std::string> segments = audio::split_for_speech(trimmed);
    if (segments.empty()) return;
    app::ReadingHandle handle{std::make_shared<app::ReadingCell>(), std::make_shared<std::atomic<bool>>(false)};
    // The values follow the order of ReadingJob's members, so a change of that order must be
    // repeated here. The job gets its own shares of the state and the stop flag, through which the
    // App and the worker communicate.
    app::ReadingJob job{std::move(segments),     std::move(language), std::move(route),
                        speech_lock,             handle.stop,         speech_services.speak,
                        handle.state,            [cell = wake_cell] { if (cell) cell->wake(); },
                        speech_sleeper};
    auto started = app::start_reading_worker(services_.spawn_thread, std::move(job));
    if (!started) {
        log::warn(log_target, "the reading's thread did not start: {}", started.error());
        show_start_failure(view_state, "SpeechFailed");
        context.request_repaint();
        return;
    }
    // The handle is stored only once the thread runs, so a refused thread leaves no reading that
    // would stay in Preparing for good.
    reading = std::move(handle);
    view_state.speaking = true;
    context.request_repaint();
}

void App::start_dictation(toolkit::Context& context, VoiceChoice choice, std::optional<SecretString> key) {
    stop_read_aloud();
    SpeechTarget route = speech_engine(SpeechKind::Dictation, std::move(choice), std::move(key));
    app::DictationHandle handle = app::new_dictation_handle();
    app::DictationJob job = app::dictation_job(handle, std::move(route), dictation_language(view_state.source_choice),
                                               speech_services, [cell = wake_cell] { if (cell) cell->wake(); });
    // dictation_job takes no sleeper, so it is set here, before the job moves to its thread.
    job.sleeper = speech_sleeper;
    auto started = app::start_dictation_worker(services_.spawn_thread, std::move(job));
    if (!started) {
        log::warn(log_target, "the dictation's thread did not start: {}", started.error());
        show_start_failure(view_state, "DictationFailed");
        context.request_repaint();
        // A refused thread leaves an earlier dictation's handle and display untouched.
        return;
    }
    // An earlier dictation's handle goes without a signal to its worker.
    dictation = std::move(handle);
    // Stays set until the worker reports Recording or Transcribing, or the dictation ends.
    // Meanwhile take_dictation_events keeps asking for repaints, so the first event is picked up
    // without input.
    dictation_starting = true;
    view_state.recording = true;
    view_state.recording_ending = false;
    view_state.transcribing = false;
    view_state.recording_level = 0;
    context.request_repaint();
}

// Starts at once when the provider needs no key or the key is at hand. With a key that is only
// stored, the request is parked and the key loaded, and resume_speech_start carries on from there.
void App::speak_result(toolkit::Context& context, std::string text, std::string language, bool automatic) {
    if (!speech_available(SpeechKind::ReadAloud)) return show_speech_hint(context, true, automatic);
    const VoiceChoice& choice = view_state.settings.speech.tts;
    const engines::Resolved resolved = engines::resolve(choice, SpeechKind::ReadAloud);
    const ProviderInfo* entry = catalog::find(resolved.engine.provider);
    if (entry == nullptr) return show_speech_hint(context, true, automatic);
    if (!catalog::requires_key(entry->auth_style))
        return start_reading(context, std::move(text), std::move(language), choice, std::nullopt);
    const std::size_t row = catalog::index_of(*entry);
    if (std::optional<SecretString> key = usable_key(row))
        return start_reading(context, std::move(text), std::move(language), choice, std::move(key));
    // Only a stored key can be waited for; without one the parked request would have nothing to
    // load.
    if (row >= providers().rows.size() || !providers().rows[row].has_api_key)
        return show_speech_hint(context, true, automatic);
    // A later request replaces this one; the frame reads on when the stored key arrives.
    speech_key_wait = SpeechKeyWait{SpeechKind::ReadAloud, choice, std::move(text), row, std::move(language)};
    (void)run_key_store(context, key_store::LoadKey{row});
}

// A dictation uses only the choice and the key of the wait. Its language comes from the source
// choice at the time of resuming, not from the time of the request.
void App::resume_speech_start(toolkit::Context& context, SpeechKeyWait waiting, SecretString key) {
    if (waiting.kind == SpeechKind::ReadAloud) {
        return start_reading(context, std::move(waiting.text), std::move(waiting.language), std::move(waiting.choice),
                             std::move(key));
    }
    start_dictation(context, std::move(waiting.choice), std::move(key));
}

}  // namespace vellumary
