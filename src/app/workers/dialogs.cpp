/*
 * Builds the requests and command lines for the open, folder and save dialogs, and runs each
 * dialog on a detached thread of its own. A start function packs the request, the repaint callback
 * and the runner into a closure; the worker runs the dialog program, fulfils its promise and then
 * asks for a repaint. The caller keeps the future, which poll_answer can read without waiting.
 * Save goes one step further and writes the file on the same thread, so its answer tells the
 * outcome of the write and not just the choice.
 */
#include "src/app/workers/dialogs.h"

#include <array>
#include <memory>
#include <utility>

#include "core/base/log.h"
#include "core/documents/extract.h"
#include "core/documents/namer.h"
#include "core/i18n/i18n.h"
#include "src/app/workers/examination.h"
#include "src/platform/file_dialog.h"

namespace vellumary::app {

namespace {

constexpr std::string_view log_target = "Vellumary::app";
constexpr std::string_view every_file = "*";
constexpr std::array<std::string_view, 4> image_filter_extensions{"png", "jpg", "jpeg", "webp"};

std::vector<std::string> document_extensions() {
    std::vector<std::string> extensions;
    // The first character of each table entry is dropped, as filter_argument() puts "*." in front
    // again; an entry must therefore begin with its dot and may not be empty.
    for (const auto& row : extract::extension_table) extensions.emplace_back(row.extension.substr(1));
    return extensions;
}

std::vector<std::string> image_extensions() { return {image_filter_extensions.begin(), image_filter_extensions.end()}; }

// "Name | *.txt *.md", as the dialog program reads a filter.
std::string filter_argument(const DialogFilter& filter) {
    // A filter named Images with png and jpg gives "--file-filter=Images | *.png *.jpg". The
    // extension "*" is passed bare, because "*.*" would leave out names without a dot.
    std::string argument = "--file-filter=" + filter.name + " |";
    for (const std::string& extension : filter.extensions) {
        argument += ' ';
        argument += extension == every_file ? std::string(every_file) : "*." + extension;
    }
    return argument;
}

std::optional<std::string> start_name(const DialogRequest& request) {
    if (request.folder && request.file_name) return (*request.folder / *request.file_name).string();
    // Joining with an empty name adds the closing separator, so /home/docs becomes /home/docs/ and
    // reads as a folder, not as a file called docs in /home.
    if (request.folder) return (*request.folder / "").string();
    return request.file_name;
}

std::string row_code(std::size_t row) {
    // A row outside the table falls back to "en", so a stale choice cannot index past its end.
    return row < i18n::LANGUAGE_ROWS.size() ? std::string(i18n::LANGUAGE_ROWS[row].code) : std::string("en");
}

// The part of a source file's name after its last separator.
std::string_view last_component(std::string_view name) {
    // Both separators count on every system: "C:\docs\a.pdf" and "docs/a.pdf" both give "a.pdf". A
    // name that ends in a separator gives an empty part.
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

void answered(const std::function<void()>& repaint) {
    if (repaint) repaint();
}

}  // namespace

std::vector<std::string> dialog_arguments(DialogKind kind, const DialogRequest& request) {
    // Each option shares one element with its value, so spaces in a title or file name need no
    // quoting here. Absent request fields add no argument, and an empty request leaves just the
    // program and its selection mode.
    std::vector<std::string> argv{std::string(platform::dialog_program), "--file-selection"};
    if (kind == DialogKind::Save) {
        argv.emplace_back("--save");
        argv.emplace_back("--confirm-overwrite");
    }
    if (kind == DialogKind::Folder) argv.emplace_back("--directory");
    if (request.title) argv.push_back("--title=" + *request.title);
    for (const DialogFilter& filter : request.filters) argv.push_back(filter_argument(filter));
    if (auto name = start_name(request)) argv.push_back("--filename=" + *name);
    return argv;
}

DialogRequest open_request() {
    std::vector<std::string> supported = document_extensions();
    // The combined list holds documents first and then images; the strings can be moved because
    // image_extensions() returns a fresh vector on each call.
    for (std::string& extension : image_extensions()) supported.push_back(std::move(extension));
    DialogRequest request;
    request.filters = {
        {std::string(i18n::tr("ImportFilterSupported")), std::move(supported)},
        {std::string(i18n::tr("ImportFilterDocuments")), document_extensions()},
        {std::string(i18n::tr("ImportFilterImages")), image_extensions()},
        {std::string(i18n::tr("ImportFilterAllFiles")), {std::string(every_file)}},
    };
    request.title = std::string(i18n::tr("OpenFileTooltip"));
    return request;
}

DialogRequest save_request(std::string file_name) {
    DialogRequest request;
    request.file_name = std::move(file_name);
    request.title = std::string(i18n::tr("SaveTranslationTooltip"));
    return request;
}

// An improvement takes its language from the source side, other results from the target side. The
// two choices count differently: source choice 0 stands for detection, so choice 3 means row 2,
// while target choice 3 means row 3. With detection chosen but no language found the code is
// empty, and a result that names its own language overrides the target choice.
std::string shown_language_code(const ShownLanguages& languages) {
    if (languages.was_improvement) {
        if (languages.source_choice == 0) return languages.detected_language.value_or("");
        return row_code(languages.source_choice - 1);
    }
    if (languages.result_language) return *languages.result_language;
    return row_code(languages.target_choice);
}

std::string proposed_save_name(const ShownLanguages& languages, const std::optional<std::string>& document_name,
                               const std::tm& local_time) {
    std::optional<std::string_view> source;
    // This is a view into document_name, which has to stay alive until the name is built. Without
    // a document the namer receives no source at all.
    if (document_name) source = last_component(*document_name);
    return namer::proposed_name(shown_language_code(languages), source, local_time);
}

std::tm local_now() {
    // localtime_r fills the caller's own struct, where plain localtime would share one static
    // buffer between threads.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

void open_file_worker(DialogRequest request, std::promise<std::optional<std::filesystem::path>> answer,
                      std::function<void()> repaint, const DialogRunner& run) {
    // The promise is fulfilled before the repaint; the other way round, the frame could poll too
    // early and no further repaint would follow from here. The other two workers keep the same
    // order.
    answer.set_value(run(dialog_arguments(DialogKind::Open, request)));
    answered(repaint);
}

void folder_worker(DialogRequest request, std::promise<std::optional<std::string>> answer,
                   std::function<void()> repaint, const DialogRunner& run) {
    std::optional<std::filesystem::path> chosen = run(dialog_arguments(DialogKind::Folder, request));
    // No choice stays distinct from an empty string: it is passed on as an empty optional.
    answer.set_value(chosen ? std::optional(chosen->string()) : std::nullopt);
    answered(repaint);
}

// Every path through here sets the promise exactly once and then repaints: Cancelled without a
// path, Saved after a good write, Failed with the system's text otherwise. A second set_value
// would throw.
void save_worker(DialogRequest request, std::string text, std::promise<SaveAnswer> answer,
                 std::function<void()> repaint, const DialogRunner& run, SaveWriting writing) {
    const std::optional<std::filesystem::path> chosen = run(dialog_arguments(DialogKind::Save, request));
    if (!chosen) {
        answer.set_value(SaveAnswer{SaveAnswer::Cancelled{}});
        return answered(repaint);
    }
    // Both members of `writing` are dereferenced here, so the caller must have set them before
    // starting a save.
    auto written = files::replace_chosen_file(*chosen, text, *writing.counter, *writing.calls);
    if (written) {
        answer.set_value(SaveAnswer{SaveAnswer::Saved{}});
    } else {
        // The path goes to the log only; the answer carries just the reason.
        log::warn(log_target, "[Save] writing the translation to {} failed ({})", path_text(*chosen),
                  written.error().text);
        answer.set_value(SaveAnswer{SaveAnswer::Failed{written.error().text}});
    }
    answered(repaint);
}

namespace {

// Starts `body` with its promise on a detached thread named `name`.
template <typename Answer, typename Body>
std::expected<std::future<Answer>, std::string> start_with_answer(const threads::Spawner& spawn, std::string_view name,
                                                                  Body body) {
    // The promise sits behind a shared pointer to keep the thread's closure copyable, which also
    // requires a copyable `body`. The closure may run only once, since its first run moves the
    // promise out.
    auto promise = std::make_shared<std::promise<Answer>>();
    // The future has to be taken before the spawn, because the new thread may move the promise
    // away at once.
    std::future<Answer> future = promise->get_future();
    auto thread = spawn(std::string(name), [promise, body = std::move(body)]() mutable { body(std::move(*promise)); });
    // On failure the future is dropped here, so the caller gets the reason and has nothing left to
    // poll.
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return future;
}

}  // namespace

std::expected<std::future<std::optional<std::filesystem::path>>, std::string> start_open_file(
    const threads::Spawner& spawn, DialogRequest request, std::function<void()> repaint, DialogRunner run) {
    // The closure owns the request, the callback and the runner, as the thread may still be
    // running long after this call has returned. The runner is passed by reference, which holds
    // because the closure lives as long as the worker's call.
    return start_with_answer<std::optional<std::filesystem::path>>(
        spawn, file_thread_name,
        [request = std::move(request), repaint = std::move(repaint), run = std::move(run)](auto promise) mutable {
            open_file_worker(std::move(request), std::move(promise), std::move(repaint), run);
        });
}

std::expected<std::future<std::optional<std::string>>, std::string> start_folder(const threads::Spawner& spawn,
                                                                                  DialogRequest request,
                                                                                  std::function<void()> repaint,
                                                                                  DialogRunner run) {
    return start_with_answer<std::optional<std::string>>(
        spawn, folder_thread_name,
        [request = std::move(request), repaint = std::move(repaint), run = std::move(run)](auto promise) mutable {
            folder_worker(std::move(request), std::move(promise), std::move(repaint), run);
        });
}

std::expected<std::future<SaveAnswer>, std::string> start_save(const threads::Spawner& spawn, DialogRequest request,
                                                               std::string text, std::function<void()> repaint,
                                                               DialogRunner run, SaveWriting writing) {
    // The text is held by value, so what gets written is the translation as it stood when the save
    // began, even if the shown text changes while the dialog is open.
    return start_with_answer<SaveAnswer>(
        spawn, save_thread_name,
        [request = std::move(request), text = std::move(text), repaint = std::move(repaint), run = std::move(run),
         writing = std::move(writing)](auto promise) mutable {
            save_worker(std::move(request), std::move(text), std::move(promise), std::move(repaint), run,
                        std::move(writing));
        });
}

}  // namespace vellumary::app
