/*
 * Carries paste requests from the App to one reading thread and its answers back. read_clipboard()
 * starts that thread on first use; requests go through the channel, and Serve pushes each result
 * into the list of its kind, which both ends share. push_paste_event() then turns a content answer
 * into toolkit input.
 */
#include "src/app/workers/clipboard_worker.h"

#include "core/base/log.h"
#include "src/app/state/app.h"

namespace vellumary {
namespace {
constexpr std::string_view clipboard_log_target = "Vellumary::app";
}  // namespace
}  // namespace vellumary

namespace vellumary::app {

namespace {

struct Serve {
    ClipboardJob& job;

    void operator()(const ClipboardRequest::ReadContent&) const { job.contents->push(job.reader->read_content()); }

    void operator()(ClipboardRequest::ReadFiles& request) const {
        std::vector<std::filesystem::path> files = job.reader->read_files();
        job.file_lists->push(FileListAnswer{std::move(request.text), std::move(files)});
    }
};

}  // namespace

void clipboard_worker(ClipboardJob job) {
    while (std::optional<ClipboardRequest> request = job.requests.receive()) {
        // The answer is in its list before the repaint is asked for, so the frame it causes can
        // pick it up.
        std::visit(Serve{job}, request->value);
        if (job.repaint) job.repaint();
    }
}

std::expected<ClipboardWorker, std::string> start_clipboard_worker(const threads::Spawner& spawn,
                                                                  std::unique_ptr<ClipboardReader> reader,
                                                                  std::function<void()> repaint) {
    auto [sender, receiver] = channel::make<ClipboardRequest>();
    ClipboardWorker worker{std::move(sender), std::make_shared<FileListAnswers>(), std::make_shared<PasteContents>()};
    // The thread's body must be copyable; the job inside is moved out once.
    auto held = std::make_shared<ClipboardJob>(
        ClipboardJob{std::move(reader), std::move(receiver), worker.file_lists, worker.contents, std::move(repaint)});
    auto started = spawn(std::string(clipboard_thread_name), [held] { clipboard_worker(std::move(*held)); });
    if (!started) return std::unexpected(std::move(started.error()));
    // Never joined: the thread ends by itself once the App drops its end of the channel.
    started->detach();
    return worker;
}

// Compacts in place: `kept` never passes `i`, so no unread character is overwritten. "a\r\nb"
// skips index 1 and ends with size 3. A lone CR stays, and "\r\r\n" becomes "\r\n".
std::string crlf_to_lf(std::string text) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text[kept++] = text[i];
    }
    text.resize(kept);
    return text;
}

void push_paste_event(toolkit::InputLog& input, PasteContent content) {
    if (auto* text = std::get_if<PasteContent::Text>(&content.value)) {
        input.append(toolkit::PasteEvent{crlf_to_lf(std::move(text->text))});
    } else if (auto* image = std::get_if<PasteContent::Image>(&content.value)) {
        input.append(toolkit::ImageEvent{std::move(image->image)});
    } else {
        input.append(toolkit::PasteEvent{});
    }
}

}  // namespace vellumary::app

namespace vellumary {

app::ClipboardWorker* App::read_clipboard() {
    if (clipboard_worker) return &*clipboard_worker;
    // A reader set beforehand serves one start only and is used up even if the thread fails to
    // start; a later call then goes on to the factories.
    std::unique_ptr<ClipboardReader> reader = std::exchange(clipboard_reader, nullptr);
    if (!reader && make_clipboard_reader) reader = make_clipboard_reader();
    // The qualification is needed because the App's own member of the same name hides the
    // namespace's function.
    if (!reader) reader = vellumary::make_clipboard_reader();
    // The closure holds the wake cell and not the App, so the thread can still call it after the
    // App is gone.
    auto started = app::start_clipboard_worker(services_.spawn_thread, std::move(reader), [cell = wake_cell] {
        if (cell) cell->wake();
    });
    if (!started) {
        log::warn(clipboard_log_target, "the clipboard's thread could not start ({})", started.error());
        return nullptr;
    }
    // Copied before the next line moves the worker out of `started`.
    clipboard_answers = started->file_lists;
    clipboard_worker.emplace(std::move(*started));
    // The pointer leads into the optional and holds only until that is reset or replaced.
    return &*clipboard_worker;
}

}  // namespace vellumary
