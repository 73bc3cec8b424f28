// Where the dispatcher's Speak and Dictate meet the read-aloud and dictation work. That work
// keeps the reading's and the dictation's handles; until it arrives these act on the view only.
#include "src/app/app.h"

namespace vellumary {

void App::stop_reading(toolkit::Context& context) {
    (void)context;
    view_state.speaking = false;
}

bool App::dictation_running() const {
    return view_state.recording || view_state.recording_ending || view_state.transcribing;
}

bool App::dictation_locked() const { return false; }

void App::stop_dictation(toolkit::Context& context) {
    (void)context;
    view_state.recording_level = 0;
    view_state.recording = false;
    view_state.recording_ending = false;
    view_state.transcribing = false;
}

void App::dictation_start_hook(toolkit::Context& context, VoiceChoice choice, std::optional<SecretString> key) {
    (void)context;
    (void)choice;
    key.reset();
}

}  // namespace vellumary
