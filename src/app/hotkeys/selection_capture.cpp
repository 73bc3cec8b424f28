/*
 * Reads the text a hot key should act on, either straight from the clipboard or after making the
 * program in front copy its selection. selection_worker() runs the job's reader on the capture
 * thread and posts the result, text or error, to the event queue. Both ways of reading go through
 * the SelectionDesktop passed in, so the logic does not depend on the real clipboard, keyboard or
 * clock.
 */
#include "src/app/hotkeys/selection_capture.h"

#include "core/base/unicode.h"
#include "src/platform/clipboard.h"
#include "src/platform/selection.h"

namespace vellumary::app {

namespace {

// Trimming serves the test alone; callers return the text with its outer spaces intact.
[[nodiscard]] bool has_visible_text(const std::optional<std::string>& text) {
    return text && !unicode::trim(*text).empty();
}

SelectionResult current_clipboard_text(const SelectionDesktop& desktop) {
    auto text = desktop.read_text();
    if (!has_visible_text(text)) return std::unexpected(SelectionError::NothingCopied);
    return std::move(*text);
}

SelectionResult copied_selection(const SelectionDesktop& desktop) {
    // Read before the chord is sent, since this is the baseline that tells a new copy from the old
    // content.
    const std::optional<std::string> previous = desktop.read_text();
    if (!keys::send_copy(desktop.keys, desktop.sleeper)) return std::unexpected(SelectionError::KeystrokesRefused);
    // The pause comes before the read, giving the other program time to answer the chord. With
    // "cat" both selected and already on the clipboard, no read differs, so all 12 pauses of 50 ms
    // pass before "cat" is returned below.
    for (int poll = 0; poll < selection::copy_polls; ++poll) {
        desktop.sleeper.sleep(selection::copy_poll);
        auto copied = desktop.read_text();
        // A blank text is no selection; the same bytes mean the copy has not arrived yet.
        if (has_visible_text(copied) && copied != previous) return std::move(*copied);
    }
    // The selection was already on the clipboard, so the chord changed nothing.
    if (has_visible_text(previous)) return *previous;
    return std::unexpected(SelectionError::NothingCopied);
}

}  // namespace

SelectionDesktop SelectionDesktop::system() {
    return {clipboard::read_text, keys::system_backend(), thread_sleeper()};
}

SelectionResult read_selection(bool copy, const SelectionDesktop& desktop) {
    return copy ? copied_selection(desktop) : current_clipboard_text(desktop);
}

SelectionResult selection_reader(bool copy) { return read_selection(copy, SelectionDesktop::system()); }

void selection_worker(SelectionJob job) {
    SelectionResult result = job.reader(job.copy);
    // Drops the reader and whatever it captured before the post wakes the window.
    job.reader = nullptr;
    job.queue->post(AppEvent::SelectionCaptured{std::move(result), job.action});
}

std::expected<void, std::string> start_selection_worker(const threads::Spawner& spawn, SelectionJob job) {
    // The spawner takes a copyable body; the job's reader is move-only.
    auto shared_job = std::make_shared<SelectionJob>(std::move(job));
    auto thread = spawn(std::string(selection_thread_name), [shared_job] { selection_worker(std::move(*shared_job)); });
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return {};
}

}  // namespace vellumary::app
