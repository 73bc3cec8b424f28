// What the frame takes of a running read-aloud and dictation: the reading's state, and the
// dictation's events with its transcript for the source pane.
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/app/requests/translation_start.h"

namespace vellumary {

namespace {

// The level meter moves without input while the microphone opens or records.
constexpr double recording_repaint_seconds = 0.1;

// Showing a notice: the only kind the frame shows for its workers, replacing any other.
void show_notice(toolkit::Context& context, ViewState& view, std::string text) {
    view.result_cached = false;
    view.result.notice = StatusNotice{app::plain_kind, std::move(text), ""};
    context.request_repaint();
}

// What one frame's events leave to apply once they are all read: the latest of each.
struct DictationOutcome {
    std::optional<std::string> transcript;
    std::optional<std::string> notice;
};

}  // namespace

void App::take_reading_state(toolkit::Context& context) {
    if (!reading) return;
    app::ReadingState state = reading->state->get();
    if (state.phase == app::ReadingPhase::Preparing || state.phase == app::ReadingPhase::Playing) return;
    reading.reset();
    view_state.speaking = false;
    context.request_repaint();
    if (state.phase == app::ReadingPhase::Failed) show_notice(context, view_state, std::move(state.error));
}

void App::take_dictation_events(toolkit::Context& context) {
    if (!dictation) return;
    const bool ended = dictation->finished->load();
    DictationOutcome outcome;
    for (app::DictationEvent& event : dictation->events->take()) {
        switch (event.kind) {
            case app::DictationKind::Recording:
                dictation_starting = false;
                view_state.recording = true;
                break;
            case app::DictationKind::Level:
                view_state.recording_level = event.level;
                break;
            case app::DictationKind::Transcribing:
                dictation_starting = false;
                view_state.recording = false;
                view_state.recording_ending = false;
                view_state.transcribing = true;
                view_state.recording_level = 0;
                break;
            case app::DictationKind::Notice:
            case app::DictationKind::Error:
                outcome.notice = std::move(event.text);
                break;
            case app::DictationKind::TooShort:
                outcome.notice = std::string(i18n::tr("RecordingTooShort"));
                break;
            case app::DictationKind::Crashed:
                outcome.notice = std::string(i18n::tr("DictationFailed"));
                break;
            case app::DictationKind::Transcript:
                outcome.transcript = std::move(event.text);
                break;
        }
    }
    if (outcome.transcript && !unicode::trim(*outcome.transcript).empty()) {
        app::append_transcript(view_state.source_text, *outcome.transcript);
        // A dictated source is no imported document; the edit forgets the rest that came with one.
        document_pages.reset();
        on_source_edited(context, clock_now());
        context.request_repaint();
    }
    if (outcome.notice) show_notice(context, view_state, std::move(*outcome.notice));
    if (ended) {
        // The worker is gone: this only lets its handle go and puts the display back to idle.
        abandon_dictation();
        context.request_repaint();
    }
    if (dictation && (dictation_starting || view_state.recording)) context.request_repaint_after(recording_repaint_seconds);
}

}  // namespace vellumary
