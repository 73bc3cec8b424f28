// Dictation on the thread "vlm-dictation": the microphone recorded until the App stops it, the
// recording handed to the transcription service, and everything that happens reported as events
// in a shared list that the frame takes whole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/threads.h"
#include "core/net/cancellation.h"
#include "core/speech/errors.h"
#include "src/app/state/answer_list.h"
#include "src/app/speech/speech_services.h"
#include "src/platform/sleeper.h"

namespace vellumary::app {

inline constexpr std::string_view dictation_thread_name = "vlm-dictation";
// How often the level is reported while recording.
inline constexpr std::chrono::milliseconds level_interval{50};
// The 44-byte header and 2,178 samples: anything shorter is not sent.
inline constexpr std::size_t shortest_dictation_wav = 4'400;

enum class DictationKind : uint32_t {
    Recording = 0,     // the microphone is open
    Level = 1,         // `level`, while recording
    Transcribing = 2,  // the recording ended and goes to the transcription
    Notice = 3,        // `text`: the length limit was reached, or the capture's warning
    Transcript = 4,    // `text` as the service returned it, not blank
    Error = 5,         // `text`: the microphone, the capture or the transcription failed
    TooShort = 6,      // nothing was sent
    Crashed = 7,       // the transcription or the worker failed unexpectedly
};

struct DictationEvent {
    DictationKind kind = DictationKind::Recording;
    float level = 0;
    std::string text;

    friend bool operator==(const DictationEvent&, const DictationEvent&) = default;
};

using DictationEvents = AnswerList<DictationEvent>;

void push_dictation_event(DictationEvents& events, DictationEvent event);

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// What the App holds of a running dictation. The flags and the token are set on the UI thread only.
struct DictationHandle {
    std::shared_ptr<DictationEvents> events;
    SharedFlag stop;     // ends the recording, which is then transcribed
    SharedFlag discard;  // abandons the dictation: no transcription, no repaint at the end
    net::CancellationToken token;  // aborts a transcription under way
    SharedFlag finished;           // set by the worker as its last act

    // Raises both flags and cancels the token: nothing of this dictation reaches the App.
    void abandon() const;
};

struct DictationJob {
    SpeechTarget route;
    std::optional<std::string> language;  // none: the service detects it
    std::shared_ptr<DictationEvents> events;
    std::shared_ptr<const SpeechServices::OpenMicrophone> open_microphone;
    std::function<void()> repaint;
    SharedFlag stop;
    SharedFlag discard;
    std::shared_ptr<const SpeechServices::Transcribe> transcribe;
    net::CancellationToken token;
    SharedFlag finished;
    Sleeper* sleeper = &thread_sleeper();  // the pauses of the recording loop
};

// Appends a dictated text, trimmed, to the source: with one space between them when the source
// ends in a character that is not White_Space. A blank transcript changes nothing.
void append_transcript(std::string& source, std::string_view transcript);

// A new handle with an empty list, clear flags and a fresh token, and the job that shares them.
[[nodiscard]] DictationHandle new_dictation_handle();
[[nodiscard]] DictationJob dictation_job(const DictationHandle& handle, SpeechTarget route,
                                         std::optional<std::string> language, const SpeechServices& services,
                                         std::function<void()> repaint);

// The body of "vlm-dictation"; an exception anywhere in it ends the dictation as Crashed.
void dictation_worker(DictationJob job);

// Starts the worker on its thread; the system's reason when it refuses one.
[[nodiscard]] std::expected<void, std::string> start_dictation_worker(const threads::Spawner& spawn, DictationJob job);

}  // namespace vellumary::app
