/*
 * Runs one dictation on a detached thread: it opens the microphone, records, has the audio
 * transcribed and reports each stage as an event. The handle and the job share the event queue,
 * the flags and the cancellation token, which is how the App steers a running worker. Raising stop
 * alone ends the recording but still leads to a transcription; raising discard as well makes the
 * worker drop the audio.
 */
#include "src/app/speech/dictation.h"

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/translate/utf8_walk.h"

namespace vellumary::app {

namespace {

constexpr std::string_view log_target = "Vellumary::app";

SharedFlag clear_flag() { return std::make_shared<std::atomic<bool>>(false); }

void push(const DictationJob& job, DictationKind kind, std::string text = {}) {
    push_dictation_event(*job.events, {kind, 0, std::move(text)});
}

void repaint(const DictationJob& job) {
    // The callback may be empty, and calling an empty std::function throws.
    if (job.repaint) job.repaint();
}

bool discarded(const DictationJob& job) { return job.discard->load(); }

// Polls the open microphone until the App stops the recording, the sample limit is reached or
// the capture reports its own end.
void record(const DictationJob& job, const capture::CaptureSession& session) {
    while (!job.stop->load()) {
        push_dictation_event(*job.events, {DictationKind::Level, session.level(), {}});
        if (session.is_full()) {
            // Reaching the limit is a notice, not an error: what was recorded so far still goes on
            // to transcription.
            push(job, DictationKind::Notice, std::string(i18n::tr("RecordingTooLong")));
            return;
        }
        // The reason for the capture's own end is not reported here; dictate learns the outcome
        // from finish.
        if (session.flag()) return;
        job.sleeper->sleep(level_interval);
    }
}

// Catches its own exceptions, so a failed transcription gets its own log line and dictate still
// returns normally. A blank result pushes no event, which leaves the finished flag as the sign
// that the dictation is over.
void transcribe(const DictationJob& job, std::vector<unsigned char> wav) {
    try {
        auto text = (*job.transcribe)(DictationAudio{std::move(wav), job.language}, job.route, job.token);
        if (!text) {
            push(job, DictationKind::Error, std::move(text.error()));
        } else if (!unicode::trim(*text).empty()) {
            push(job, DictationKind::Transcript, std::move(*text));
        }
    } catch (...) {
        log::warn(log_target, "the transcription of a dictation panicked");
        push(job, DictationKind::Crashed);
    }
}

void dictate(const DictationJob& job) {
    auto session = (*job.open_microphone)();
    if (!session) return push(job, DictationKind::Error, std::move(session.error()));
    push(job, DictationKind::Recording);
    repaint(job);
    record(job, **session);
    if (!discarded(job)) {
        push(job, DictationKind::Transcribing);
        repaint(job);
    }
    // Called for a discarded dictation too, whose result is then ignored.
    auto finished = std::move(**session).finish();
    if (discarded(job)) return;
    if (!finished) return push(job, DictationKind::Error, std::move(finished.error()));
    // A warning does not end the dictation; its notice is queued ahead of any transcript.
    if (finished->warning) push(job, DictationKind::Notice, std::move(*finished->warning));
    if (finished->wav.size() < shortest_dictation_wav) return push(job, DictationKind::TooShort);
    transcribe(job, std::move(finished->wav));
}

}  // namespace

void push_dictation_event(DictationEvents& events, DictationEvent event) { events.push(std::move(event)); }

void append_transcript(std::string& source, std::string_view transcript) {
    const std::string_view trimmed = unicode::trim(transcript);
    if (trimmed.empty()) return;
    // Looks at the last code point, not the last byte, so that multi-byte white space can count.
    // "Hello" plus " world " gives "Hello world", and "Hello " gets no second space.
    if (!source.empty() && !utf8_walk::is_white_space(utf8_walk::before(source, source.size()).code_point)) source += ' ';
    source += trimmed;
}

// Covers whichever stage the worker is in: stop ends the polling loop, discard drops the recorded
// audio, and the token is the one handed to the transcription.
void DictationHandle::abandon() const {
    stop->store(true);
    discard->store(true);
    token.cancel();
}

DictationHandle new_dictation_handle() {
    return {std::make_shared<DictationEvents>(), clear_flag(), clear_flag(), net::CancellationToken(), clear_flag()};
}

DictationJob dictation_job(const DictationHandle& handle, SpeechTarget route, std::optional<std::string> language,
                           const SpeechServices& services, std::function<void()> repaint) {
    return {std::move(route),   std::move(language),  handle.events,       services.open_microphone,
            std::move(repaint), handle.stop,          handle.discard,      services.transcribe,
            handle.token,       handle.finished};
}

// The outer catch covers opening, recording and finishing, since an exception leaving a thread's
// body would terminate the process.
void dictation_worker(DictationJob job) {
    try {
        dictate(job);
    } catch (...) {
        log::warn(log_target, "the dictation's thread panicked");
        push(job, DictationKind::Crashed);
    }
    // Raised after the last event is queued and before the repaint, so a reader that sees the flag
    // finds the events already there.
    job.finished->store(true);
    if (!discarded(job)) repaint(job);
}

std::expected<void, std::string> start_dictation_worker(const threads::Spawner& spawn, DictationJob job) {
    // The spawner takes a copyable body; the job is moved out once.
    auto held = std::make_shared<DictationJob>(std::move(job));
    auto thread = spawn(std::string(dictation_thread_name), [held] { dictation_worker(std::move(*held)); });
    // On this path dictation_worker never ran, so the finished flag is not raised and the returned
    // error is the caller's only signal.
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return {};
}

}  // namespace vellumary::app
