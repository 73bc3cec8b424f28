// The daily backup of finished translations: one JSON line per translation appended to
// "translations_{UTC date}.jsonl" in the folder the user chose, with the purge of files older than
// the confirmed retention. Also the local time label of a history entry.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/history/history_entry.h"
#include "core/base/time_text.h"

namespace vellumary {

struct BackupError {
    std::string error_type;
    std::string message;
    bool is_retryable = false;
};

// One finished translation as the backup line holds it.
struct BackupRecord {
    std::string source_text;
    std::string translated_text;
    std::string detected_language;
    std::string target_language;
    std::string provider_name;
    std::optional<BackupError> error;
    UtcTime timestamp{};
    uint32_t tokens_used = 0;
    bool was_improvement = false;
    bool was_untranslatable = false;
    bool is_success = true;
    bool is_cached = false;
};

// The record with the backup settings at the time it was made.
struct BackupJob {
    std::string folder;  // as typed
    BackupRecord record;
    std::chrono::year_month_day today{};  // UTC
    uint32_t retention_days = 30;
    bool retention_confirmed = false;
};

// The last purge of each accepted folder: its UTC day and the retention then used.
class PurgeMemo {
public:
    [[nodiscard]] bool holds(const std::filesystem::path& folder, std::chrono::year_month_day day, uint32_t keep);
    void store(const std::filesystem::path& folder, std::chrono::year_month_day day, uint32_t keep);

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::pair<std::chrono::year_month_day, uint32_t>> purged_;
};

enum class BackupFolderError : uint8_t { NoFolder, Relative, NetworkShare, SystemFolder, NulCharacter };

// "no folder chosen", "a relative path", "a network share", "a system folder", "a path with a NUL
// character".
[[nodiscard]] std::string_view backup_folder_error_text(BackupFolderError error);

}  // namespace vellumary

namespace vellumary::backup {

inline constexpr std::string_view log_target = "vellumary_core::backup";
inline constexpr uint32_t min_retention_days = 1;
inline constexpr uint32_t max_retention_days = 365;

// Folders of the system itself, refused with everything below them.
inline constexpr std::array<std::string_view, 2> system_folders = {"/usr", "/etc"};

// The trimmed text as an absolute folder, normalised without touching the disk ("." dropped,
// ".." taking off the last name), unless it is empty, relative, a network share or a system folder.
[[nodiscard]] std::expected<std::filesystem::path, BackupFolderError> check_folder(std::string_view text);

// "translations_{%Y-%m-%d}.jsonl" of the record's UTC day.
[[nodiscard]] std::string file_name(const BackupRecord& record);

// The record's compact JSON object and one line feed.
[[nodiscard]] std::string line(const BackupRecord& record);

// Purges when due, then appends the record's line; every failure is a warning in the log.
void run_job(const BackupJob& job, PurgeMemo& memo);

// The entry's time in the system's time zone as "%Y-%m-%d %H:%M".
[[nodiscard]] std::string format_local_time(const HistoryEntry& entry);

}  // namespace vellumary::backup
