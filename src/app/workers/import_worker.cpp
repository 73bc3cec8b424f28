/*
 * Reads one offered file into an import answer on a detached thread and turns answer keys into
 * interface text. start_import hands the job to import_worker, which calls read_import, pushes the
 * answer to the shared list and then asks for a repaint. read_import opens the file, accepts
 * regular files only, and leaves the extraction to read_document with a PDF reader at hand.
 * Problems come back either as a Refused key or as an ImportedText that records the failure.
 */
#include "src/app/workers/import_worker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/base/files.h"
#include "core/base/log.h"
#include "core/documents/extract.h"
#include "core/i18n/formats.h"
#include "core/i18n/i18n.h"
#include "src/platform/pdf_child.h"

namespace vellumary::app {

namespace {

constexpr std::string_view log_target = "Vellumary::app";
constexpr uint64_t max_import_characters = 2'000'000;
// Non-blocking, so that a FIFO or a device offered as a file never holds the thread.
constexpr int import_open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Keys whose text takes no argument. A key that is neither here nor handled by name in
// import_error_text is shown as the general unreadable message.
constexpr std::array<std::string_view, 9> plain_keys{
    "ErrImportEmpty",     "ErrImportLocked",       "ErrImportFolder",
    "ErrImportNotText",   "ErrImportTooLarge",     "ErrImportPdfNoText",
    "ErrImportPdfProtected", "WarnImportStructuredData", "WarnImportFallbackEncoding",
};

ImportAnswer answer_for(const ImportJob& job, std::variant<ImportAnswer::Refused, ImportedText> result) {
    return ImportAnswer{job.name, std::move(result), job.import_ticket, job.ignored};
}

// An import failure needs a document kind, so a name that gives none counts as Text.
ImportedText unreadable(std::string_view name) {
    return import_failure(ImportOutcome::Unreadable, extract::kind_from_name(name).value_or(DocumentKind::Text));
}

// The file made blocking again once it is known to be a regular file.
std::expected<void, IoError> make_blocking(int fd) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is removed.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace

ImportAnswer read_import(const ImportJob& job) {
    FileHandle file(::open(job.path.c_str(), import_open_flags));
    if (!file.is_open()) {
        log::warn(log_target, "the file could not be opened ({})", std::strerror(errno));
        return answer_for(job, ImportAnswer::Refused{"ErrImportLocked"});
    }
    struct stat metadata {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read. The type test comes before make_blocking: a FIFO made blocking could hold the thread.
    if (::fstat(file.fd(), &metadata) != 0 || !S_ISREG(metadata.st_mode) || !make_blocking(file.fd())) {
        return answer_for(job, unreadable(job.name));
    }
    pdf_text::ChildPdfReader pdf(*job.readers, job.pdf_command);
    return answer_for(job, extract::read_document(std::move(file), job.name, pdf));
}

void import_worker(ImportJob job) {
    std::optional<ImportAnswer> answer;
    try {
        // The job is passed by const reference and stays whole, so the handler below can still
        // build an answer from its name and tickets.
        answer = read_import(job);
    } catch (...) {
        log::warn(log_target, "the reading of a dropped file panicked");
        answer = answer_for(job, ImportAnswer::Refused{"ErrImportLocked"});
    }
    // Pushed before the repaint request, so the frame it causes can find the answer.
    job.answers->push(std::move(*answer));
    if (job.repaint) job.repaint();
}

std::expected<void, std::string> start_import(const threads::Spawner& spawn, ImportJob job) {
    // The thread's body shares ownership of the job and moves it out when it runs, so it must run
    // only once.
    auto shared = std::make_shared<ImportJob>(std::move(job));
    auto thread = spawn(std::string(import_thread_name), [shared] { import_worker(std::move(*shared)); });
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return {};
}

std::string import_error_text(std::string_view key) {
    // Keys with an argument are handled before the list lookup. With a comma as separator, the
    // limit reads 2,000,000.
    if (key == "ErrImportTextTooLong") {
        // The text's number marker asks for the language's digit grouping, which the filling
        // leaves to the caller.
        const std::string limit = i18n::group_thousands(max_import_characters, i18n::number_separators().thousands);
        return i18n::tr_args(key, {limit});
    }
    if (key == "ErrImportPdfTooManyScans" || key == "WarnImportPdfScansOmitted") {
        return i18n::tr_args(key, {scan_limit_argument});
    }
    if (std::ranges::find(plain_keys, key) != plain_keys.end()) return std::string(i18n::tr(key));
    // The fallback also covers unknown keys, so a raw key does not reach the user.
    return std::string(i18n::tr("ErrImportUnreadable"));
}

}  // namespace vellumary::app
