// The in-place replacement thread `vlm-replace`: copies the selection of the program in front,
// has it translated, pastes the translation over it and gives the user's clipboard back. Only a
// failure is reported to the application, as AppEvent::ReplaceEnded.
#pragma once

#include "core/engine/event_queue.h"
#include "core/replace/replace_gate.h"
#include "src/app/requests/engine_translation.h"
#include "src/app/hotkeys/paste_back.h"
#include "src/platform/selection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vellumary {

namespace replace {

// Translates the selection (as captured) while watching the cancel flag.
using Translator = std::function<ReplaceTranslation(std::string_view selection, const ReplaceGate::CancelFlag&)>;

// The services one replacement uses, built on its own thread.
struct Platform {
    std::shared_ptr<ForegroundProbe> probe;
    std::shared_ptr<SelectionAccess> selection;
    std::shared_ptr<PasteAccess> paste;
    Translator translate;
};

// The desktop's own probe, capture and paste with the given translator; their pauses go through
// `sleeper`.
[[nodiscard]] Platform desktop_platform(Translator translate, Sleeper& sleeper = thread_sleeper());

// A translator over the blocking engine translation; the context is used once.
[[nodiscard]] Translator engine_translator(std::unique_ptr<engine_translation::Context> context);

}  // namespace replace

struct ReplaceJob {
    std::function<replace::Platform()> platform_maker;  // run first, on the thread
    std::shared_ptr<ReplaceGate> gate;
    std::shared_ptr<EventQueue> events;
    uint64_t length_limit = 200 * 1024;  // the largest selection, in UTF-16 code units
};

namespace replace {

inline constexpr std::string_view thread_name = "vlm-replace";

// The body of the thread; returns once the replacement ended.
void run(ReplaceJob job);

// Whether the application hears of the outcome: not of a paste, a busy slot or a cancel.
[[nodiscard]] bool is_posted(ReplaceOutcome outcome);

}  // namespace replace

}  // namespace vellumary
