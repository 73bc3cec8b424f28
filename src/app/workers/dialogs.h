// The open, folder and save dialogs, each on a short-lived thread of its own: what the App asks
// of a dialog, the dialog program's argument vector, the bodies, and the name proposed for a save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.h"
#include "core/base/threads.h"
#include "src/app/state/worker_answers.h"

namespace vellumary {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without a leading dot; "*" is every file

    friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

// What the App hands to a dialog thread.
struct DialogRequest {
    std::vector<DialogFilter> filters;
    std::optional<std::filesystem::path> folder;  // never set by this program
    std::optional<std::string> file_name;
    std::optional<std::string> title;
    std::optional<bool> create_folders;  // never set: the dialogs keep the system's options

    friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

}  // namespace vellumary

namespace vellumary::app {

inline constexpr std::string_view file_thread_name = "vlm-file";
inline constexpr std::string_view folder_thread_name = "vlm-folder";
inline constexpr std::string_view save_thread_name = "vlm-save";

enum class DialogKind : uint8_t { Open, Save, Folder };

// Shows one dialog: the chosen path, or none when it was cancelled or could not be shown.
using DialogRunner = std::function<std::optional<std::filesystem::path>(const std::vector<std::string>& argv)>;

// The dialog program's argument vector for a request.
[[nodiscard]] std::vector<std::string> dialog_arguments(DialogKind kind, const DialogRequest& request);

// The open dialog's request: its title and four filters, named in the current interface language.
[[nodiscard]] DialogRequest open_request();

// The save dialog's request for a proposed file name.
[[nodiscard]] DialogRequest save_request(std::string file_name);

// The languages of the shown result that the saved file's name tells.
struct ShownLanguages {
    bool was_improvement = false;
    std::optional<std::string> detected_language;
    std::optional<std::string> result_language;
    std::size_t source_choice = 0;  // 0 detection, k: row k - 1
    std::size_t target_choice = 0;  // a row
};

// The code of the language the shown text is in (not yet cleaned for a file name).
[[nodiscard]] std::string shown_language_code(const ShownLanguages& languages);

// The file name proposed for saving: the source file's stem (from the last component of its
// name), the language part, and the extension, or the time-based name without a source file.
[[nodiscard]] std::string proposed_save_name(const ShownLanguages& languages,
                                             const std::optional<std::string>& document_name,
                                             const std::tm& local_time);

// The local time now, for the time-based name.
[[nodiscard]] std::tm local_now();

// How the save body writes the chosen file; tests make a step fail.
struct SaveWriting {
    files::FileSystemCalls* calls = &files::real_calls();
    // Names the temporaries of this App's saves apart.
    std::shared_ptr<files::SequenceCounter> counter = std::make_shared<files::SequenceCounter>(0);
};

void open_file_worker(DialogRequest request, std::promise<std::optional<std::filesystem::path>> answer,
                      std::function<void()> repaint, const DialogRunner& run);
void folder_worker(DialogRequest request, std::promise<std::optional<std::string>> answer,
                   std::function<void()> repaint, const DialogRunner& run);
// Shows the dialog and writes the text to the chosen file, replacing it whole or not at all.
void save_worker(DialogRequest request, std::string text, std::promise<SaveAnswer> answer,
                 std::function<void()> repaint, const DialogRunner& run, SaveWriting writing = {});

// Starters: the answer's receiving end, or the system's reason when it refuses the thread.
[[nodiscard]] std::expected<std::future<std::optional<std::filesystem::path>>, std::string> start_open_file(
    const threads::Spawner& spawn, DialogRequest request, std::function<void()> repaint, DialogRunner run);
[[nodiscard]] std::expected<std::future<std::optional<std::string>>, std::string> start_folder(
    const threads::Spawner& spawn, DialogRequest request, std::function<void()> repaint, DialogRunner run);
[[nodiscard]] std::expected<std::future<SaveAnswer>, std::string> start_save(const threads::Spawner& spawn,
                                                                             DialogRequest request, std::string text,
                                                                             std::function<void()> repaint,
                                                                             DialogRunner run, SaveWriting writing);

}  // namespace vellumary::app
