// The document import on `vlm-import`: the chosen file opened without ever blocking, read under
// the size limits of its kind into source text, and the texts of its failures and warnings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/threads.h"
#include "core/documents/imported_text.h"
#include "core/documents/pdf/extraction.h"
#include "src/app/state/answer_list.h"

namespace vellumary {

// The single answer of one import.
struct ImportAnswer {
    // The file could not be opened, or its reading panicked.
    struct Refused {
        std::string_view key;
        friend bool operator==(const Refused&, const Refused&) = default;
    };
    std::string name;
    std::variant<Refused, ImportedText> result;
    uint64_t import_ticket = 0;
    uint64_t ignored = 0;
};

}  // namespace vellumary

namespace vellumary::app {

inline constexpr std::string_view import_thread_name = "vlm-import";
inline constexpr std::string_view scan_limit_argument = "50";

using ImportAnswers = AnswerList<ImportAnswer>;

struct ImportJob {
    std::filesystem::path path;
    std::string name;
    // The stop flag and the count of running extraction children, shared with the App.
    std::shared_ptr<pdf_text::DocumentReaders> readers;
    std::shared_ptr<ImportAnswers> answers;
    std::function<void()> repaint;
    uint64_t import_ticket = 0;
    uint64_t ignored = 0;
    // How the PDF extraction child is started; none starts nothing.
    std::optional<pdf_text::ChildCommand> pdf_command;
};

// The answer of one import, read on the calling thread.
[[nodiscard]] ImportAnswer read_import(const ImportJob& job);

// The body of `vlm-import`: reads under a panic guard, appends the answer, asks for a repaint.
void import_worker(ImportJob job);

// Starts `vlm-import`; the system's reason when it refuses the thread.
[[nodiscard]] std::expected<void, std::string> start_import(const threads::Spawner& spawn, ImportJob job);

// The status text of an import failure or warning key; an unknown key reads as unreadable.
[[nodiscard]] std::string import_error_text(std::string_view key);

}  // namespace vellumary::app
