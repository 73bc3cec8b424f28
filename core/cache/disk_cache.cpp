#include "core/cache/disk_cache.h"

#include "core/base/io_error_kind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"

namespace vellumary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumary_core::cache::disk";
constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::string_view unusable_reason = "unusable entry discarded";
// The read buffer a look-up may keep for the next: far above an ordinary entry, far below the cap.
constexpr size_t kept_read_room = 64 * 1024;

// The cache's own temporary-name sequence, shared by every cache of the process.
files::SequenceCounter temp_sequence{0};

class SystemCacheClock final : public CacheClock {
public:
    [[nodiscard]] FileTime now() const override {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    }
};

[[nodiscard]] bool is_lower_hex(std::string_view text, size_t length) {
    if (text.size() != length) return false;
    // Every byte tested without an early exit, so that the compiler vectorises the loop.
    unsigned char outside = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool digit = static_cast<unsigned char>(byte - '0') <= 9;
        const bool letter = static_cast<unsigned char>(byte - 'a') <= 5;
        outside |= static_cast<unsigned char>(!digit & !letter);
    }
    return outside == 0;
}

[[nodiscard]] FileTime from_timespec(const timespec& time) {
    return FileTime(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
}

[[nodiscard]] timespec to_timespec(FileTime time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    return {static_cast<time_t>(seconds.time_since_epoch().count()),
            static_cast<long>((time - seconds).count())};
}

[[nodiscard]] IoError last_error() { return IoError::from_errno(errno); }

// A regular file of the folder as the listing saw it (folders, links and others are left out).
struct ListedFile {
    std::string name;
    uint64_t size = 0;
    FileTime last_write{};
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Lists the folder's regular files without following links; an item that cannot be read is skipped.
[[nodiscard]] std::expected<std::vector<ListedFile>, IoError> list_regular_files(const fs::path& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(last_error());
    std::vector<ListedFile> files;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (::fstatat(::dirfd(dir.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode)) continue;
        files.push_back({std::string(name), static_cast<uint64_t>(status.st_size), from_timespec(status.st_mtim)});
    }
    return files;
}

// Why an entry file could not be read: an I/O failure, or none when it is larger than any entry.
struct ReadFailure {
    std::optional<IoError> io;
};

// An entry file opened for reading, and for writing too when the file allows it, so that a hit
// can stamp its last-write time without opening it again.
struct OpenedEntry {
    FileHandle file;
    bool writable = false;
};

// Never through a link, never waiting on a pipe.
[[nodiscard]] std::expected<OpenedEntry, IoError> open_entry(const char* path) {
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // The hit stamps the file through this descriptor; its read need not dirty the inode a second
    // time for the access time. Only the file's owner may ask that.
    int fd = ::open(path, O_RDWR | O_NOATIME | flags);
    if (fd < 0 && errno == EPERM) fd = ::open(path, O_RDWR | flags);
    if (fd >= 0) return OpenedEntry{FileHandle(fd), true};
    // Whatever kept it from writing, reading alone decides as it always did.
    fd = ::open(path, O_RDONLY | flags);
    if (fd < 0) return std::unexpected(last_error());
    return OpenedEntry{FileHandle(fd), false};
}

// The whole content of an opened entry file, read into `buffer`: never from anything but a
// regular file, never more than `limit` bytes.
[[nodiscard]] std::expected<std::string_view, ReadFailure> read_entry(int fd, uint64_t limit, std::string& buffer) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(ReadFailure{last_error()});
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(ReadFailure{IoError::from_errno(S_ISDIR(status.st_mode) ? EISDIR : EINVAL)});
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size > limit) return std::unexpected(ReadFailure{});
    constexpr size_t growth = 64 * 1024;
    // At least one byte more than the size, so that a file that grew shows in the first read. The
    // buffer keeps its length from one read to the next, so only growing it writes to it here.
    if (buffer.size() <= size) buffer.resize(static_cast<size_t>(size) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) buffer.resize(filled + growth);
        const ssize_t count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{last_error()});
        }
        filled += static_cast<size_t>(count);
        // A regular file gives fewer bytes than asked only at its end, so the size itself, read
        // short of the room, is the whole file; an empty read ends any other.
        if (count == 0 || (filled == size && filled < buffer.size())) return std::string_view(buffer.data(), filled);
        // The file grew while it was read.
        if (filled > limit) return std::unexpected(ReadFailure{});
    }
}

// Sets the last-write time of an open file, leaving its access time alone.
[[nodiscard]] std::expected<void, IoError> stamp(int fd, FileTime time) {
    const std::array<timespec, 2> times = {timespec{0, UTIME_OMIT}, to_timespec(time)};
    if (::futimens(fd, times.data()) != 0) return std::unexpected(last_error());
    return {};
}

// Sets the last-write time of an existing file, leaving its access time alone.
[[nodiscard]] std::expected<void, IoError> touch(const char* path, FileTime time) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(last_error());
    FileHandle file(fd);
    if (auto stamped = stamp(fd, time); !stamped) return stamped;
    return file.close();
}

// The stamp of a hit: through the reading descriptor when it may write, else as `touch`.
[[nodiscard]] std::expected<void, IoError> touch_read(OpenedEntry& entry, const char* path, FileTime time) {
    if (!entry.writable) return touch(path, time);
    if (auto stamped = stamp(entry.file.fd(), time); !stamped) return stamped;
    return entry.file.close();
}

// n × percent / 100 rounded down, without overflowing for any n.
[[nodiscard]] constexpr uint64_t percent_of(uint64_t n, uint64_t percent) {
    return n / 100 * percent + n % 100 * percent / 100;
}

}  // namespace

std::shared_ptr<const CacheClock> system_cache_clock() {
    static const auto clock = std::make_shared<const SystemCacheClock>();
    return clock;
}

void CacheIndex::forget(std::string_view name) {
    const auto found = entries_.find(name);
    if (found == entries_.end()) return;
    total_bytes_ -= std::min(total_bytes_, found->second.size);
    entries_.erase(found);
}

void CacheIndex::record(std::string_view name, uint64_t size, FileTime last_used) {
    // Found first, so that a known name (every hit) builds no string.
    if (const auto found = entries_.find(name); found != entries_.end()) {
        total_bytes_ -= std::min(total_bytes_, found->second.size);
        found->second = {size, last_used};
    } else {
        entries_.emplace(std::string(name), IndexEntry{size, last_used});
    }
    total_bytes_ += size;
}

DiskCache::DiskCache(fs::path root, uint64_t max_entries, uint64_t max_bytes,
                     std::shared_ptr<const CacheClock> clock, files::FileSystemCalls& calls)
    : root_(std::move(root)),
      clock_(std::move(clock)),
      calls_(calls),
      max_entries_(max_entries),
      max_bytes_(max_bytes),
      enabled_(root_.is_absolute()),
      entry_name_at_((root_ / "").native().size()),
      entry_path_((root_ / "").native() +
                  entry_name(std::string(fingerprint_length, '0'), std::string(key_length, '0'))) {}

std::string DiskCache::entry_name(std::string_view fingerprint, std::string_view key) {
    std::string name;
    name.reserve(fingerprint.size() + 1 + key.size() + entry_suffix.size());
    name.append(fingerprint).append(1, '-').append(key).append(entry_suffix);
    return name;
}

bool DiskCache::is_entry_stem(std::string_view name) {
    return name.size() >= stem_length && is_lower_hex(name.substr(0, fingerprint_length), fingerprint_length) &&
           name[fingerprint_length] == '-' && is_lower_hex(name.substr(fingerprint_length + 1, key_length), key_length);
}

bool DiskCache::is_entry_file_name(std::string_view name) {
    return name.size() == entry_name_length && is_entry_stem(name) && name.ends_with(entry_suffix);
}

bool DiskCache::is_temporary_file_name(std::string_view name) {
    return name.size() >= entry_name_length && is_entry_stem(name) && name[stem_length] == '.' &&
           name.ends_with(temporary_suffix);
}

std::string DiskCache::temp_name(std::string_view entry_name) {
    return fmt::format("{}.{}.{}{}", entry_name.substr(0, stem_length), ::getpid(), temp_sequence.fetch_add(1),
                       temporary_suffix);
}

std::optional<CachedTranslation> DiskCache::get(std::string_view fingerprint, std::string_view key) {
    if (!enabled_ || !is_lower_hex(fingerprint, fingerprint_length) || !is_lower_hex(key, key_length)) {
        return std::nullopt;
    }
    std::lock_guard lock(index_mutex_);
    refresh_index();
    auto entry = look_up(place_entry_name(fingerprint, key), key);
    // A rare large entry does not keep its room.
    if (read_buffer_.size() > kept_read_room) read_buffer_ = std::string();
    return entry;
}

std::string_view DiskCache::place_entry_name(std::string_view fingerprint, std::string_view key) {
    char* const name = entry_path_.data() + entry_name_at_;
    fingerprint.copy(name, fingerprint_length);
    key.copy(name + fingerprint_length + 1, key_length);
    return {name, entry_name_length};
}

std::optional<CachedTranslation> DiskCache::look_up(std::string_view name, std::string_view key) {
    const char* const path = entry_path_.c_str();
    auto opened = open_entry(path);
    std::expected<std::string_view, ReadFailure> content = std::unexpected(ReadFailure{});
    if (opened) {
        content = read_entry(opened->file.fd(), max_bytes_, read_buffer_);
    } else {
        content = std::unexpected(ReadFailure{opened.error()});
    }
    if (!content && content.error().io) {
        const IoError& error = *content.error().io;
        if (error.code == ENOENT) {
            forget(name);
        } else {
            log_failure("read", io_error_kind_name(error));
        }
        return std::nullopt;
    }
    std::optional<CachedTranslation> entry =
        content ? cached_translation::read_usable(*content, key) : std::nullopt;
    if (!entry) {
        log_failure("read", unusable_reason);
        discard(name);
        return std::nullopt;
    }
    const FileTime now = clock_->now();
    if (auto touched = touch_read(*opened, path, now); !touched) {
        log_failure("touch", io_error_kind_name(touched.error()));
    }
    record(name, content->size(), now);
    return entry;
}

bool DiskCache::put(std::string_view fingerprint, const CachedTranslation& entry) {
    if (!enabled_ || !is_lower_hex(fingerprint, fingerprint_length) || !is_lower_hex(entry.key, key_length)) {
        return false;
    }
    // The writer cannot fail: text it cannot encode becomes U+FFFD.
    const std::string buffer = cached_translation::to_json(entry);
    if (buffer.size() > max_bytes_) return false;

    std::lock_guard lock(index_mutex_);
    refresh_index();
    std::error_code folder_error;
    if (fs::create_directories(root_, folder_error)) {
        ::chmod(root_.c_str(), 0700);
    } else if (folder_error) {
        log_failure("write", io_error_kind_name(IoError::from_errno(folder_error.value())));
        return false;
    }
    const std::string name = entry_name(fingerprint, entry.key);
    const fs::path temporary = root_ / temp_name(name);
    const FileTime now = clock_->now();
    if (auto written = write_entry_file(temporary, root_ / name, buffer, now); !written) {
        ::unlink(temporary.c_str());
        log_failure("write", io_error_kind_name(written.error()));
        return false;
    }
    record(name, buffer.size(), now);
    evict(name);
    return true;
}

void DiskCache::remove(std::string_view fingerprint) {
    if (!enabled_ || !is_lower_hex(fingerprint, fingerprint_length)) return;
    std::lock_guard lock(index_mutex_);
    refresh_index();
    auto listed = list_regular_files(root_);
    if (!listed) {
        if (listed.error().code != ENOENT) log_failure("list", io_error_kind_name(listed.error()));
        return;
    }
    const std::string prefix = fmt::format("{}-", fingerprint);
    bool all_deleted = true;
    for (const ListedFile& file : *listed) {
        if (file.name.starts_with(prefix) && is_entry_file_name(file.name)) all_deleted &= discard(file.name);
    }
    if (!all_deleted) index_.reset();
}

void DiskCache::clear() {
    if (!enabled_) return;
    std::lock_guard lock(index_mutex_);
    index_.reset();
    std::error_code status_error;
    if (!fs::is_directory(root_, status_error)) {
        index_.emplace();
        return;
    }
    auto listed = list_regular_files(root_);
    if (!listed) {
        if (listed.error().code != ENOENT) log_failure("list", io_error_kind_name(listed.error()));
        return;
    }
    bool all_deleted = true;
    for (const ListedFile& file : *listed) {
        if (is_entry_file_name(file.name) || is_temporary_file_name(file.name)) {
            all_deleted &= delete_file(root_ / file.name);
        }
    }
    if (all_deleted) index_.emplace();
}

CacheStats DiskCache::stats() {
    if (!enabled_) return {};
    std::lock_guard lock(index_mutex_);
    refresh_index();
    return {index_->entries().size(), index_->total_bytes()};
}

void DiskCache::refresh_index() {
    if (index_) return;
    CacheIndex index;
    if (auto listed = list_regular_files(root_)) {
        for (const ListedFile& file : *listed) {
            if (is_temporary_file_name(file.name)) {
                delete_file(root_ / file.name);
            } else if (is_entry_file_name(file.name)) {
                index.record(file.name, file.size, file.last_write);
            }
        }
    }
    index_ = std::move(index);
}

std::expected<void, IoError> DiskCache::write_entry_file(const fs::path& temporary, const fs::path& target,
                                                         std::string_view buffer, FileTime now) {
    auto file = files::create_fresh(temporary);
    if (!file) return std::unexpected(file.error());
    // Not flushed: an entry lost to a crash is only a cache miss, and the rename never exposes a part.
    if (auto written = calls_.write_all(file->fd(), std::as_bytes(std::span(buffer.data(), buffer.size())));
        !written) {
        return written;
    }
    if (auto closed = file->close(); !closed) return closed;
    if (auto touched = touch(temporary.c_str(), now); !touched) return touched;
    return calls_.rename(temporary, target);
}

void DiskCache::evict(const std::string& kept_name) {
    if (!index_) return;
    if (index_->entries().size() <= max_entries_ && index_->total_bytes() <= max_bytes_) return;
    const uint64_t entry_target = percent_of(max_entries_, 90);
    const uint64_t byte_target = max_bytes_ - percent_of(max_bytes_, 10);

    std::vector<std::pair<FileTime, std::string>> candidates;
    candidates.reserve(index_->entries().size());
    for (const auto& [name, entry] : index_->entries()) {
        if (name != kept_name) candidates.emplace_back(entry.last_used, name);
    }
    // Oldest first; equal times in ascending byte order of the names.
    std::ranges::sort(candidates);
    for (const auto& candidate : candidates) {
        if (index_->entries().size() <= entry_target && index_->total_bytes() <= byte_target) break;
        discard(candidate.second);
    }
}

bool DiskCache::discard(std::string_view name) {
    forget(name);
    return delete_file(root_ / name);
}

bool DiskCache::delete_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0) return true;
    const IoError error = last_error();
    if (error.code != ENOENT) log_failure("delete", io_error_kind_name(error));
    return false;
}

void DiskCache::forget(std::string_view name) {
    if (index_) index_->forget(name);
}

void DiskCache::record(std::string_view name, uint64_t size, FileTime last_used) {
    if (index_) index_->record(name, size, last_used);
}

void DiskCache::log_failure(std::string_view operation, std::string_view reason) {
    std::lock_guard lock(report_mutex_);
    if (!reported_.insert(fmt::format("{}:{}", operation, reason)).second) return;
    log::warn(log_target, "[Cache] {} failed ({}) — the disk cache skips it.", operation, reason);
}

}  // namespace vellumary
