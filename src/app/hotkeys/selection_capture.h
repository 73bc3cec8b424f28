// The hot-key capture of the selected text: remember the clipboard, send the copy chord, watch
// the clipboard for the new text, and post what was found to the application's event queue.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/threads.h"
#include "core/engine/event_queue.h"
#include "src/platform/keys.h"
#include "src/platform/sleeper.h"

namespace vellumary {

// Takes the copy flag; called once.
using SelectionReader = std::move_only_function<SelectionResult(bool copy)>;

}  // namespace vellumary

namespace vellumary::app {

inline constexpr std::string_view selection_thread_name = "vlm-selection";

// The desktop services a capture reads and presses through.
struct SelectionDesktop {
    std::function<std::optional<std::string>()> read_text;  // the clipboard's text, none when unreadable
    keys::KeyBackend& keys;
    Sleeper& sleeper;

    // The clipboard, key synthesis and sleep of this desktop.
    [[nodiscard]] static SelectionDesktop system();
};

// Without the copy flag, the clipboard's text as it is. With it, the copy chord and then up to
// 12 reads 50 ms apart until a text that is not blank differs from the earlier one; when none
// does, the earlier text unless it is blank. Blank means White_Space only; nothing is trimmed.
[[nodiscard]] SelectionResult read_selection(bool copy, const SelectionDesktop& desktop);

// The default reader: read_selection on this desktop.
[[nodiscard]] SelectionResult selection_reader(bool copy);

struct SelectionJob {
    SelectionReader reader;
    std::shared_ptr<EventQueue> queue;
    HotkeyAction action = HotkeyAction::Translate;
    bool copy = true;
};

// The body of the capture thread: one read, then AppEvent::SelectionCaptured on the queue, whose
// post wakes the window.
void selection_worker(SelectionJob job);

// Starts the capture thread with the job; the system's reason when it refuses the thread.
[[nodiscard]] std::expected<void, std::string> start_selection_worker(const threads::Spawner& spawn,
                                                                      SelectionJob job);

}  // namespace vellumary::app
