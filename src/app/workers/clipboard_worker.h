// The `vlm-clipboard` worker: the one long-lived thread that reads the clipboard for pastes, so
// that an owner that takes its time never holds up the window. It serves its requests in order
// and leaves one answer per request in the list of its kind.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/channel.h"
#include "core/base/threads.h"
#include "src/app/state/answer_list.h"
#include "src/app/state/worker_answers.h"
#include "src/platform/clipboard.h"
#include "src/display/toolkit/input.h"

namespace vellumary {

// What a paste chord found on the clipboard: text, a picture, or nothing usable.
using PasteContent = ClipboardContent;

struct ClipboardRequest {
    // The clipboard's text, else its picture.
    struct ReadContent {};
    // The copied files, for a text the source pane received as a paste.
    struct ReadFiles {
        std::string text;
    };
    std::variant<ReadContent, ReadFiles> value;
};

}  // namespace vellumary

namespace vellumary::app {

inline constexpr std::string_view clipboard_thread_name = "vlm-clipboard";

using FileListAnswers = AnswerList<FileListAnswer>;
using PasteContents = AnswerList<PasteContent>;

// The App's end of the worker; dropping it ends the thread once the queued requests are served.
struct ClipboardWorker {
    channel::Sender<ClipboardRequest> requests;
    std::shared_ptr<FileListAnswers> file_lists;
    std::shared_ptr<PasteContents> contents;
};

struct ClipboardJob {
    std::unique_ptr<ClipboardReader> reader;
    channel::Receiver<ClipboardRequest> requests;
    std::shared_ptr<FileListAnswers> file_lists;
    std::shared_ptr<PasteContents> contents;
    std::function<void()> repaint;  // safe from any thread
};

// Body of `vlm-clipboard`: one answer per request, in the order sent, until every sender is gone.
void clipboard_worker(ClipboardJob job);

// Starts the worker with a reader of its own; the system's reason when the thread cannot start.
[[nodiscard]] std::expected<ClipboardWorker, std::string> start_clipboard_worker(const threads::Spawner& spawn,
                                                                               std::unique_ptr<ClipboardReader> reader,
                                                                               std::function<void()> repaint);

// Puts a clipboard answer into the frame's input: its text as a paste (CR LF as LF), its picture as
// an image event, an empty paste for nothing.
void push_paste_event(toolkit::InputLog& input, PasteContent content);

// The text with every CR LF pair made a single LF.
[[nodiscard]] std::string crlf_to_lf(std::string text);

}  // namespace vellumary::app
