// The one holder of the user's settings for the whole run: load with set-aside copies of unusable
// files, snapshots for readers, counted updates and saves through an atomic replace.
//
// Lock order: the save lock before the settings lock. The settings lock is held only to copy,
// compare, replace, count or set a flag, never during file work, so a snapshot never waits for
// the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/files.h"
#include "core/settings/settings.h"

namespace vellumary {

inline constexpr std::string_view settings_log_target = "vellumary_core::settings";
inline constexpr std::string_view blocked_settings_text =
    "the settings file is unusable and was not backed up: left untouched";
inline constexpr int settings_read_tries = 3;
inline constexpr std::chrono::milliseconds settings_read_retry_delay{100};

class SettingsStore {
    struct Key {};

public:
    // Loads "settings.v2.json" at `path`; never fails: a missing file gives the defaults, an
    // unreadable or unparsable one is logged, set aside and replaced by the defaults in memory.
    [[nodiscard]] static std::shared_ptr<SettingsStore> load(std::filesystem::path path,
                                                             files::FileSystemCalls& calls = files::real_calls());
    // No data folder: the defaults, never read or written; updates succeed in memory only.
    [[nodiscard]] static std::shared_ptr<SettingsStore> without_file();
    // Settings carried over from the former version: one change is counted, so that the next
    // `save` writes them.
    [[nodiscard]] static std::shared_ptr<SettingsStore> carried_over(std::filesystem::path path, Settings settings,
                                                                     files::FileSystemCalls& calls = files::real_calls());

    // A deep copy of the current record.
    [[nodiscard]] Settings snapshot() const;

    // The one way to change the settings: `change(Settings&)` edits a copy under the settings lock;
    // a copy that differs (`Settings::eq`) replaces the record and counts one change; then the
    // record is saved. Fails with the save's error, or `blocked_settings_text` when the file may
    // not be written (the change stays in memory).
    template <typename Change>
    [[nodiscard]] std::expected<void, IoError> update(Change&& change) {
        std::unique_lock lock(settings_mutex_);
        Settings edited = settings_;
        std::forward<Change>(change)(edited);
        return commit(std::move(edited), std::move(lock));
    }

    // Writes the record when changes were counted since the last successful save and the file
    // may be written; success when there was nothing to write. Any thread may call it.
    [[nodiscard]] std::expected<void, IoError> save();

    [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }
    [[nodiscard]] bool may_write() const;
    [[nodiscard]] bool later_version_pending() const;
    [[nodiscard]] uint64_t change_count() const;

    SettingsStore(Key, std::optional<std::filesystem::path> path, Settings settings, uint64_t change_count,
                  bool may_write, bool later_version_pending, files::FileSystemCalls& calls);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

private:
    [[nodiscard]] std::expected<void, IoError> commit(Settings edited, std::unique_lock<std::mutex> lock);
    [[nodiscard]] std::expected<void, IoError> keep_later_version();

    const std::optional<std::filesystem::path> path_;
    files::FileSystemCalls& calls_;

    mutable std::mutex settings_mutex_;  // guards the four members below
    Settings settings_;
    uint64_t change_count_;
    bool may_write_;
    bool later_version_pending_;

    std::mutex save_mutex_;  // held for a whole save; guards `saved_count_`
    uint64_t saved_count_ = 0;
};

}  // namespace vellumary

namespace vellumary::settings {

// Copies an unusable settings file aside; true when the copy exists and the file may later be
// written over.
[[nodiscard]] bool set_aside_unusable(const std::filesystem::path& path,
                                      files::FileSystemCalls& calls = files::real_calls());

}  // namespace vellumary::settings
