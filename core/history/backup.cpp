/*
 * Appends each translation record as one JSON line to a file per UTC day and removes day files
 * older than the retention. run_job ties it together: it checks the folder, purges if that is due,
 * writes the line, and notes the purge in the memo. Everything after the check works on the
 * normalized path that check_folder returns, not on the text the user gave. Failures are logged
 * and not passed on to the caller. PurgeMemo is shared state behind its own mutex and limits
 * purging to once per folder, day and retention.
 */
#include "core/history/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/json/json.h"
#include "core/base/log.h"
#include "core/base/unicode.h"

namespace vellumary {

namespace fs = std::filesystem;
namespace chrono = std::chrono;

bool PurgeMemo::holds(const fs::path& folder, chrono::year_month_day day, uint32_t keep) {
    std::lock_guard lock(mutex_);
    const auto found = purged_.find(folder);
    // The retention is part of the match, so changing it makes a purge due again on the same day.
    return found != purged_.end() && found->second == std::pair(day, keep);
}

void PurgeMemo::store(const fs::path& folder, chrono::year_month_day day, uint32_t keep) {
    std::lock_guard lock(mutex_);
    // One entry per folder: a new day or retention replaces the old pair.
    purged_[folder] = {day, keep};
}

std::string_view backup_folder_error_text(BackupFolderError error) {
    switch (error) {
        case BackupFolderError::NoFolder: return "no folder chosen";
        case BackupFolderError::Relative: return "a relative path";
        case BackupFolderError::NetworkShare: return "a network share";
        case BackupFolderError::SystemFolder: return "a system folder";
        case BackupFolderError::NulCharacter: return "a path with a NUL character";
    }
    // Reached only by a value outside the enumerators.
    return "no folder chosen";
}

}  // namespace vellumary

namespace vellumary::backup {

namespace {

constexpr std::string_view file_prefix = "translations_";
constexpr std::string_view file_suffix = ".jsonl";
// 13 + 6 = 19 characters, so a name's length minus this is the length of its day part: 10 for a
// well-formed name of 29.
constexpr size_t shortest_name = file_prefix.size() + file_suffix.size();

// The names of an absolute path after "." and ".." are applied.
std::vector<std::string> normal_names(std::string_view absolute) {
    std::vector<std::string> names;
    for (const auto& part : fs::path(absolute).relative_path()) {
        const std::string name = part.string();
        // A trailing slash gives an empty last part, which is skipped like ".".
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // At the root there is nothing left to drop, so "/a/../../etc" comes out as just
            // "etc". This works on the text alone; links on the disk are not resolved.
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(name);
    }
    return names;
}

// Compares whole names, not characters: "/etc" and "/etc/x" are within "/etc", "/etcetera" is not.
// A folder that normalizes to no names, such as "/", would contain every path.
bool is_within(const std::vector<std::string>& names, std::string_view folder) {
    const std::vector<std::string> forbidden = normal_names(folder);
    return names.size() >= forbidden.size() && std::equal(forbidden.begin(), forbidden.end(), names.begin());
}

std::string day_text(chrono::year_month_day day) { return fmt::format("{:%Y-%m-%d}", chrono::sys_days(day)); }

// Exactly "YYYY-MM-DD" naming a day that exists.
std::optional<chrono::year_month_day> read_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int fields[3] = {0, 0, 0};
    // Start and length of the year, month and day: "2024-03-09" is read as 2024, 3 and 9.
    const std::pair<size_t, size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
    for (size_t index = 0; index < 3; ++index) {
        for (char c : text.substr(spans[index].first, spans[index].second)) {
            if (c < '0' || c > '9') return std::nullopt;
            fields[index] = fields[index] * 10 + (c - '0');
        }
    }
    const chrono::year_month_day day{chrono::year(fields[0]), chrono::month(static_cast<unsigned>(fields[1])),
                                     chrono::day(static_cast<unsigned>(fields[2]))};
    if (!day.ok()) return std::nullopt;
    return day;
}

std::string timestamp_text(UtcTime time) {
    // Flooring, unlike truncation, keeps the remainder below non-negative for times before 1970 as
    // well.
    const auto seconds = chrono::floor<chrono::seconds>(time);
    // Hundreds of nanoseconds, to fill seven digits: a remainder of 123456789 ns becomes 1234567,
    // the last two digits being cut.
    const auto ticks = (time - seconds).count() / 100;
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:07}Z", seconds, ticks);
}

void purge(const fs::path& folder, chrono::year_month_day cutoff, bool& listed) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // Leaves listed false, so run_job stores nothing in the memo and the next job tries the purge
    // again.
    if (error) {
        log::warn(log_target, "backup folder not listed ({})", error.message());
        return;
    }
    // Means that the folder could be opened, not that every old file went: a failed unlink is
    // logged and the loop goes on.
    listed = true;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!unicode::is_valid_utf8(name) || name.size() < shortest_name || !name.starts_with(file_prefix) ||
            !name.ends_with(file_suffix)) {
            continue;
        }
        const auto day = read_day(std::string_view(name).substr(file_prefix.size(), name.size() - shortest_name));
        // The cutoff day itself is kept. A name whose middle part is not a real day is not taken
        // for a backup and stays.
        if (!day || chrono::sys_days(*day) >= chrono::sys_days(cutoff)) continue;
        std::error_code status_error;
        // symlink_status does not follow links, so a link or a directory that bears a backup's
        // name is left alone.
        if (!fs::is_regular_file(fs::symlink_status(entry.path(), status_error))) continue;
        if (::unlink(entry.path().c_str()) != 0) {
            log::warn(log_target, "backup of {} not purged ({})", day_text(*day), std::strerror(errno));
        } else {
            log::info(log_target, "backup of {} purged", day_text(*day));
        }
    }
}

std::expected<void, std::string> ensure_no_link(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A missing file is fine, since append creates it. This comes before the error check because a
    // missing path may set the error code too.
    if (status.type() == fs::file_type::not_found) return {};
    if (error) return std::unexpected(error.message());
    if (status.type() == fs::file_type::symlink) return std::unexpected(std::string("a symbolic link"));
    return {};
}

std::expected<void, std::string> append(const fs::path& path, std::string_view text) {
    // O_NOFOLLOW makes the open fail if the last component has become a link since ensure_no_link
    // looked. O_APPEND puts each write at the current end of the file, and the mode applies only
    // when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::expected<void, std::string> result;
    // A write may take only part of the text, so the loop goes on with the rest. An interrupted
    // call is repeated, while a result of zero counts as a failure, or the loop might never end.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            result = std::unexpected(std::string(written < 0 ? std::strerror(errno) : "nothing written"));
            break;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    // The descriptor is closed on every path, but an earlier write error is kept in preference to
    // the one from close.
    if (::close(fd) != 0 && result) result = std::unexpected(std::string(std::strerror(errno)));
    return result;
}

void write_line(const fs::path& folder, const BackupRecord& record) {
    std::error_code error;
    // A folder that already exists is not an error here.
    fs::create_directories(folder, error);
    if (error) {
        log::warn(log_target, "backup not written ({})", error.message());
        return;
    }
    const fs::path path = folder / file_name(record);
    auto written = ensure_no_link(path);
    if (written) written = append(path, line(record));
    if (!written) log::warn(log_target, "backup not written ({})", written.error());
}

}  // namespace

std::expected<fs::path, BackupFolderError> check_folder(std::string_view text) {
    text = unicode::trim(text);
    if (text.empty()) return std::unexpected(BackupFolderError::NoFolder);
    // The system cuts a path at its first NUL, so what was checked would not be what is opened.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(BackupFolderError::NulCharacter);
    // Tested before the relative check: a path starting with two backslashes would be called
    // relative there, and one starting with two slashes would pass as a local path.
    if (text.size() >= 2 && ((text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/'))) {
        return std::unexpected(BackupFolderError::NetworkShare);
    }
    if (text.front() != '/') return std::unexpected(BackupFolderError::Relative);
    const std::vector<std::string> names = normal_names(text);
    for (std::string_view folder : system_folders) {
        if (is_within(names, folder)) return std::unexpected(BackupFolderError::SystemFolder);
    }
    // Rebuilt from the names that were just checked, so "/home/a/../b/" is returned as "/home/b".
    fs::path normal("/");
    for (const std::string& name : names) normal /= name;
    return normal;
}

std::string file_name(const BackupRecord& record) {
    // The file follows the UTC day of the record's own timestamp, not the job's today. purge reads
    // the day back from this name, so the two must change together.
    const chrono::year_month_day day{chrono::floor<chrono::days>(record.timestamp)};
    return fmt::format("{}{}{}", file_prefix, day_text(day), file_suffix);
}

// The compact layout and JSON's escaping of line breaks inside strings keep a record on one line,
// ended by the newline added at the end.
std::string line(const BackupRecord& record) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("SourceText").string(record.source_text);
    writer.key("TranslatedText").string(record.translated_text);
    writer.key("DetectedLanguage").string(record.detected_language);
    writer.key("TargetLanguage").string(record.target_language);
    writer.key("ProviderName").string(record.provider_name);
    writer.key("Timestamp").string(timestamp_text(record.timestamp));
    writer.key("WasImprovement").boolean(record.was_improvement);
    writer.key("WasUntranslatable").boolean(record.was_untranslatable);
    writer.key("IsSuccess").boolean(record.is_success);
    // The key is written for successful records too, with null as its value.
    writer.key("Error");
    if (record.error) {
        writer.begin_object();
        writer.key("ErrorType").string(record.error->error_type);
        writer.key("Message").string(record.error->message);
        writer.key("IsRetryable").boolean(record.error->is_retryable);
        writer.end_object();
    } else {
        writer.null();
    }
    writer.key("IsCached").boolean(record.is_cached);
    writer.key("TokensUsed").unsigned_integer(record.tokens_used);
    writer.end_object();
    return std::move(writer).take() + "\n";
}

void run_job(const BackupJob& job, PurgeMemo& memo) {
    // Clamped first, so that the memo and the cutoff work with the same number of days.
    const uint32_t keep = std::clamp(job.retention_days, min_retention_days, max_retention_days);
    const auto folder = check_folder(job.folder);
    if (!folder) {
        log::warn(log_target, "backup skipped ({})", backup_folder_error_text(folder.error()));
        return;
    }
    // Nothing is deleted until the retention has been confirmed, however old the files are.
    const bool purge_due = job.retention_confirmed && !memo.holds(*folder, job.today, keep);
    bool listed = false;
    // With keep at 30 and today 2024-03-31, the cutoff is 2024-03-01: the file of 2024-02-29 goes,
    // the one of 2024-03-01 stays.
    if (purge_due) purge(*folder, chrono::sys_days(job.today) - chrono::days(keep), listed);
    // Written whether or not the purge worked, so trouble with old files does not cost the new
    // record.
    write_line(*folder, job.record);
    if (listed) memo.store(*folder, job.today, keep);
}

std::string format_local_time(const HistoryEntry& entry) {
    // Straight from whole seconds: the system clock's own nanoseconds cannot hold every stored year.
    const std::time_t seconds = chrono::floor<chrono::seconds>(entry.timestamp_utc).time_since_epoch().count();
    std::tm local{};
    // localtime_r gives null when the year does not fit its result; the time is then shown in UTC
    // instead.
    if (::localtime_r(&seconds, &local) == nullptr) return time_text::write_utc(entry.timestamp_utc);
    return fmt::format("{:%Y-%m-%d %H:%M}", local);
}

}  // namespace vellumary::backup
