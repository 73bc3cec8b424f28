/*
 * Keeps the current settings in memory under a mutex and brings the file in line with them. A
 * store begins with a loaded, empty or carried-over record; an update then edits a copy, and
 * commit swaps it in, counts the change and saves. Saving compares that count with the count last
 * written, so it does nothing when the file is up to date and tries again after a failure. Two
 * flags protect a file that this program could not use or that has another version's number: it is
 * copied aside before being replaced, or left alone if the copy fails.
 */
#include "core/settings/settings_store.h"

#include <cmath>

#include "core/base/log.h"
#include "core/base/unicode.h"

namespace vellumary {

namespace fs = std::filesystem;

namespace {

// The process-wide sequence of this store's temporary file names.
files::SequenceCounter temporary_counter{0};

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A path as log text; bytes that are not UTF-8 show as U+FFFD.
std::string shown(const fs::path& path) { return unicode::to_utf8(unicode::to_utf16(path.string())); }

std::expected<std::string, IoError> read_with_retries(const fs::path& path, files::FileSystemCalls& calls) {
    for (int attempt = 1;; ++attempt) {
        auto content = calls.read_file(path);
        // A missing file is an ordinary result and returns at once. Other errors are tried three
        // times with a pause of 100 ms between tries, so a file that stays unreadable delays the
        // load by about 200 ms.
        if (content || content.error().kind == IoErrorKind::NotFound || attempt == settings_read_tries) return content;
        calls.sleep(settings_read_retry_delay);
    }
}

// Values that cannot be written as numbers become what a later start can use.
void prepare_for_writing(Settings& settings) {
    // JSON has no form for NaN or infinity. A size falls back to its default, while a position
    // becomes none. Only the copy made by save is changed, not the record in memory.
    const Settings defaults;
    if (!std::isfinite(settings.window_width)) settings.window_width = defaults.window_width;
    if (!std::isfinite(settings.window_height)) settings.window_height = defaults.window_height;
    if (settings.window_x && !std::isfinite(*settings.window_x)) settings.window_x.reset();
    if (settings.window_y && !std::isfinite(*settings.window_y)) settings.window_y.reset();
}

}  // namespace

SettingsStore::SettingsStore(Key, std::optional<fs::path> path, Settings settings, uint64_t change_count,
                             bool may_write, bool later_version_pending, files::FileSystemCalls& calls)
    : path_(std::move(path)),
      calls_(calls),
      settings_(std::move(settings)),
      change_count_(change_count),
      may_write_(may_write),
      later_version_pending_(later_version_pending) {}

std::shared_ptr<SettingsStore> SettingsStore::load(fs::path path, files::FileSystemCalls& calls) {
    Settings settings;
    bool may_write = true;
    auto content = read_with_retries(path, calls);
    if (!content) {
        if (content.error().kind != IoErrorKind::NotFound) {
            log::warn(settings_log_target, "settings {} not readable ({}), defaults used", shown(path),
                      content.error().text);
            // False when no copy could be made; the store then works in memory and leaves the
            // original file untouched.
            may_write = settings::set_aside_unusable(path, calls);
        }
    } else {
        std::string_view text = *content;
        // JSON text does not begin with a byte order mark, but some editors add one when saving.
        if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
        if (auto read = Settings::deserialize(text)) {
            settings = std::move(*read);
        } else {
            log::warn(settings_log_target, "settings {} unparsable ({}), defaults used", shown(path),
                      read.error().text());
            may_write = settings::set_aside_unusable(path, calls);
        }
    }
    // Only a file that was read can hold another version's number; the defaults hold 0.
    const bool later_version = settings.settings_version != 0;
    // The count starts at 0, equal to saved_count_, so defaults used in place of a bad file are
    // not written until something changes.
    return std::make_shared<SettingsStore>(Key{}, std::move(path), std::move(settings), 0, may_write, later_version,
                                           calls);
}

std::shared_ptr<SettingsStore> SettingsStore::without_file() {
    return std::make_shared<SettingsStore>(Key{}, std::nullopt, Settings{}, 0, true, false, files::real_calls());
}

std::shared_ptr<SettingsStore> SettingsStore::carried_over(fs::path path, Settings settings,
                                                           files::FileSystemCalls& calls) {
    return std::make_shared<SettingsStore>(Key{}, std::move(path), std::move(settings), 1, true, false, calls);
}

Settings SettingsStore::snapshot() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

bool SettingsStore::may_write() const {
    std::lock_guard lock(settings_mutex_);
    return may_write_;
}

bool SettingsStore::later_version_pending() const {
    std::lock_guard lock(settings_mutex_);
    return later_version_pending_;
}

uint64_t SettingsStore::change_count() const {
    std::lock_guard lock(settings_mutex_);
    return change_count_;
}

// Takes over the settings lock that update acquired. It has to be released before save, which
// locks the same non-recursive mutex again, and only after the save lock.
std::expected<void, IoError> SettingsStore::commit(Settings edited, std::unique_lock<std::mutex> lock) {
    if (Settings::eq(edited, settings_)) {
        // Nothing counted, but a change that an earlier save failed to write is written now.
        lock.unlock();
        return save();
    }
    settings_ = std::move(edited);
    ++change_count_;
    const bool may_write = may_write_;
    lock.unlock();
    // Checked before the write permission, so that a store without a file reports success.
    if (!path_) return {};
    // The error has to be raised here, since save itself returns success when writing is not
    // allowed.
    if (!may_write) return std::unexpected(IoError::other(std::string(blocked_settings_text)));
    return save();
}

// Called by save with the save lock held and a path present. The settings lock is taken only after
// the copy is done, to set a flag.
std::expected<void, IoError> SettingsStore::keep_later_version() {
    auto kept = files::keep_copy(*path_, std::chrono::system_clock::now(), calls_);
    if (!kept) {
        log::warn(settings_log_target,
                  "settings of a later version could not be backed up ({}), never written over this session",
                  kept.error().text);
        std::lock_guard lock(settings_mutex_);
        may_write_ = false;
        return std::unexpected(kept.error());
    }
    log::warn(settings_log_target, "settings of a later version kept as {}", shown(*kept));
    std::lock_guard lock(settings_mutex_);
    // Cleared as soon as the copy exists, so a later save does not make another one even if the
    // replacement that follows fails.
    later_version_pending_ = false;
    return {};
}

std::expected<void, IoError> SettingsStore::save() {
    if (!path_) return {};
    std::lock_guard save_lock(save_mutex_);
    Settings copy;
    uint64_t counted = 0;
    bool may_write = false;
    bool later_version = false;
    {
        std::lock_guard lock(settings_mutex_);
        copy = settings_;
        counted = change_count_;
        may_write = may_write_;
        later_version = later_version_pending_;
    }
    // With two updates counted as 5 and 6, the first save may already copy the record at 6; the
    // second then finds 6 <= 6 and has nothing to write.
    if (counted <= saved_count_ || !may_write) return {};
    if (later_version) {
        if (auto kept = keep_later_version(); !kept) return kept;
    }
    prepare_for_writing(copy);
    if (auto written = files::replace_file(*path_, Settings::serialize(copy), temporary_counter, calls_); !written) {
        // saved_count_ stays as it was, so the next save tries this change again.
        return written;
    }
    // A change counted while this save ran is written by the next one.
    saved_count_ = counted;
    return {};
}

}  // namespace vellumary

namespace vellumary::settings {

bool set_aside_unusable(const std::filesystem::path& path, files::FileSystemCalls& calls) {
    auto kept = files::keep_copy(path, std::chrono::system_clock::now(), calls);
    if (!kept) {
        log::warn(settings_log_target, "unusable settings could not be backed up ({}), never written over this session",
                  kept.error().text);
        return false;
    }
    log::warn(settings_log_target, "unusable settings kept as {}", shown(*kept));
    return true;
}

}  // namespace vellumary::settings
