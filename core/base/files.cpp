#include "core/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vellumary {

IoError IoError::from_errno(int code) {
    IoErrorKind kind = IoErrorKind::Other;
    if (code == ENOENT || code == ENOTDIR) kind = IoErrorKind::NotFound;
    if (code == EACCES || code == EPERM) kind = IoErrorKind::PermissionDenied;
    if (code == EEXIST) kind = IoErrorKind::AlreadyExists;
    return {kind, code, std::strerror(code)};
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::expected<void, IoError> FileHandle::close() {
    if (fd_ < 0) return {};
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace vellumary

namespace vellumary::files {

namespace fs = std::filesystem;

namespace {

constexpr int fresh_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t private_file_mode = 0600;
// The mode a program asks for a new document; the process's umask takes its share.
constexpr mode_t document_file_mode = 0666;
constexpr mode_t permission_bits = 07777;
// As the system itself gives up on a chain of links.
constexpr int max_link_hops = 40;

std::expected<void, IoError> check_regular(const struct stat& metadata) {
    if (S_ISDIR(metadata.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    if (!S_ISREG(metadata.st_mode)) return std::unexpected(IoError::other("not a regular file"));
    return {};
}

std::expected<FileHandle, IoError> create_new(const fs::path& path, mode_t mode = private_file_mode) {
    const int fd = ::open(path.c_str(), fresh_file_flags, mode);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return FileHandle(fd);
}

// The permission bits the temporary of a chosen file must end with: the existing file's, or
// none for a new file (created with 0666 under the umask).
std::expected<std::optional<mode_t>, IoError> chosen_file_mode(const fs::path& target) {
    struct stat metadata {};
    if (::stat(target.c_str(), &metadata) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(IoError::from_errno(errno));
    }
    if (auto regular = check_regular(metadata); !regular) return std::unexpected(regular.error());
    return static_cast<mode_t>(metadata.st_mode & permission_bits);
}

void fsync_folder(const fs::path& folder) {
    // Makes the rename itself durable; a folder that cannot be opened only loses that guarantee.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::expected<void, IoError> write_and_close(FileHandle file, std::span<const std::byte> bytes,
                                             FileSystemCalls& calls) {
    if (auto written = calls.write_all(file.fd(), bytes); !written) return written;
    if (auto flushed = calls.flush(file.fd()); !flushed) return flushed;
    return file.close();
}

std::expected<void, IoError> rename_with_retries(const fs::path& from, const fs::path& to, FileSystemCalls& calls) {
    for (int attempt = 1;; ++attempt) {
        auto renamed = calls.rename(from, to);
        if (renamed || attempt == max_rename_tries || !is_transient_rename_failure(renamed.error())) return renamed;
        calls.sleep(rename_retry_delay);
    }
}

// Opens a data file for reading. Only a regular file is opened: something else in its place is
// refused before it is opened (a device may act on an open), and the open does not block, so a
// pipe swapped in between is refused too instead of waiting for a writer.
std::expected<FileHandle, IoError> open_for_reading(const fs::path& path, struct stat& metadata) {
    if (::stat(path.c_str(), &metadata) != 0) return std::unexpected(IoError::from_errno(errno));
    if (auto regular = check_regular(metadata); !regular) return std::unexpected(regular.error());
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.is_open()) return std::unexpected(IoError::from_errno(errno));
    if (::fstat(file.fd(), &metadata) != 0) return std::unexpected(IoError::from_errno(errno));
    if (auto regular = check_regular(metadata); !regular) return std::unexpected(regular.error());
    return file;
}

IoError too_large(uint64_t max_bytes) {
    return IoError::other(fmt::format("file larger than {} bytes", max_bytes));
}

// Reads from `fd` until its end, handing each piece to `take`; stops at the first failure.
template <typename Take>
std::expected<void, IoError> read_pieces(int fd, Take&& take) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (count == 0) return {};
        if (auto taken = take(std::span<const char>(buffer.data(), static_cast<size_t>(count))); !taken) return taken;
    }
}

// Reads from `fd` to its end straight into `content`, expecting `size` bytes; the file may still
// grow while it is read, up to `max_bytes`.
std::expected<void, IoError> read_to_end(int fd, std::string& content, uint64_t size, uint64_t max_bytes) {
    constexpr size_t growth = 64 * 1024;
    // A byte beyond the size, so that a file that grew shows in the first read.
    auto room = static_cast<size_t>(size) + 1;
    for (;;) {
        const size_t filled = content.size();
        ssize_t count = 0;
        int error = 0;
        content.resize_and_overwrite(filled + room, [&](char* data, size_t) {
            count = ::read(fd, data + filled, room);
            error = errno;
            return filled + (count > 0 ? static_cast<size_t>(count) : 0);
        });
        if (count < 0) {
            if (error == EINTR) continue;
            return std::unexpected(IoError::from_errno(error));
        }
        if (count == 0) return {};
        if (content.size() > max_bytes) return std::unexpected(too_large(max_bytes));
        // What the buffer holds to spare first, so that the final empty read moves nothing.
        const size_t spare = content.capacity() - content.size();
        room = spare > 0 ? spare : growth;
    }
}

std::expected<void, IoError> copy_into(int from, FileHandle to, FileSystemCalls& calls) {
    auto copied = read_pieces(from, [&](std::span<const char> piece) { return calls.write_all(to.fd(), std::as_bytes(piece)); });
    if (!copied) return copied;
    if (auto flushed = calls.flush(to.fd()); !flushed) return flushed;
    return to.close();
}

}  // namespace

std::expected<void, IoError> FileSystemCalls::write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

std::expected<void, IoError> FileSystemCalls::flush(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<void, IoError> FileSystemCalls::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

void FileSystemCalls::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::expected<std::string, IoError> FileSystemCalls::read_file(const fs::path& path) {
    return files::read_file(path);
}

std::expected<std::string, IoError> FileSystemCalls::read_at_most(const fs::path& path, uint64_t max_bytes) {
    return files::read_at_most(path, max_bytes);
}

FileSystemCalls& real_calls() {
    static FileSystemCalls calls;
    return calls;
}

std::expected<FileHandle, IoError> create_fresh(const fs::path& path) {
    auto created = create_new(path);
    if (created || created.error().kind != IoErrorKind::AlreadyExists) return created;
    if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    return create_new(path);
}

namespace {

// The usual limit on the bytes of one path component.
constexpr std::size_t usual_name_max = 255;

// The folder's limit on the bytes of one name; a file system that does not answer gets the usual one.
std::size_t name_max(const fs::path& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : usual_name_max;
}

// The longest start of `name` within `bytes` that does not end inside a UTF-8 sequence.
std::string_view cut_on_character(std::string_view name, std::size_t bytes) {
    if (name.size() <= bytes) return name;
    std::size_t end = bytes;
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
    // A sequence has at most three continuation bytes; a longer run is no UTF-8 and is cut as bytes.
    for (int back = 0; back < 3 && end > 0 && continues(end); ++back) --end;
    return name.substr(0, continues(end) ? bytes : end);
}

uint32_t name_hash(std::string_view name) {
    uint32_t hash = 2166136261U;  // 32-bit FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    return hash;
}

}  // namespace

// A name too long for "{name}.{pid}.{sequence}.tmp" is cut on a character boundary and followed by a
// hash of the whole name, so the temporary stays within the folder's limit, beside its target, and
// two long names that begin alike still get temporaries of their own.
fs::path temporary_path(const fs::path& folder, const fs::path& file_name, SequenceCounter& counter) {
    const uint64_t sequence = counter.fetch_add(1);
    const std::string name = file_name.string();
    const std::string tail = fmt::format(".{}.{}.tmp", ::getpid(), sequence);
    const std::size_t limit = name_max(folder);
    if (name.size() + tail.size() <= limit) return folder / (name + tail);
    const std::string hash = fmt::format(".{:08x}", name_hash(name));
    const std::size_t room = limit > hash.size() + tail.size() ? limit - hash.size() - tail.size() : 0;
    return folder / fmt::format("{}{}{}", cut_on_character(name, room), hash, tail);
}

bool is_transient_rename_failure(const IoError& error) {
    // The POSIX counterparts of access denied, sharing violation and lock violation.
    return error.code == EACCES || error.code == EPERM || error.code == EBUSY || error.code == ETXTBSY;
}

namespace {

// How the temporary of a replacement is made: private, or with a chosen file's permissions.
struct TemporaryMode {
    mode_t create = private_file_mode;
    std::optional<mode_t> exact;  // set with fchmod, past the umask
};

std::expected<FileHandle, IoError> create_temporary(const fs::path& path, const TemporaryMode& mode) {
    auto file = create_new(path, mode.create);
    if (!file && file.error().kind == IoErrorKind::AlreadyExists && ::unlink(path.c_str()) == 0) {
        file = create_new(path, mode.create);
    }
    if (!file) return file;
    if (mode.exact && ::fchmod(file->fd(), *mode.exact) != 0) {
        const IoError error = IoError::from_errno(errno);
        ::unlink(path.c_str());
        return std::unexpected(error);
    }
    return file;
}

std::expected<void, IoError> replace_with(const fs::path& target, std::span<const std::byte> bytes,
                                          SequenceCounter& counter, FileSystemCalls& calls, const TemporaryMode& mode) {
    const fs::path folder = target.parent_path();
    if (folder.empty()) return std::unexpected(IoError::other("no parent folder"));
    const fs::path file_name = target.filename();
    if (file_name.empty()) return std::unexpected(IoError::other("no file name"));

    const fs::path temporary = temporary_path(folder, file_name, counter);
    auto file = create_temporary(temporary, mode);
    if (!file) return std::unexpected(file.error());

    auto result = write_and_close(std::move(*file), bytes, calls);
    if (result) result = rename_with_retries(temporary, target, calls);
    if (!result) {
        ::unlink(temporary.c_str());
        return result;
    }
    fsync_folder(folder);
    return {};
}

}  // namespace

std::expected<void, IoError> replace_file(const fs::path& target, std::span<const std::byte> bytes,
                                          SequenceCounter& counter, FileSystemCalls& calls) {
    return replace_with(target, bytes, counter, calls, TemporaryMode{});
}

std::expected<void, IoError> replace_file(const fs::path& target, std::string_view text, SequenceCounter& counter,
                                          FileSystemCalls& calls) {
    return replace_file(target, std::as_bytes(std::span(text.data(), text.size())), counter, calls);
}

fs::path follow_links(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error) return current;
        const fs::path named = fs::read_symlink(current, error);
        if (error) return current;
        current = named.is_absolute() ? named : current.parent_path() / named;
    }
    return current;
}

std::expected<void, IoError> replace_chosen_file(const fs::path& target, std::string_view text,
                                                 SequenceCounter& counter, FileSystemCalls& calls) {
    const fs::path file = follow_links(target);
    auto existing = chosen_file_mode(file);
    if (!existing) return std::unexpected(existing.error());
    const TemporaryMode mode{*existing ? private_file_mode : document_file_mode, *existing};
    return replace_with(file, std::as_bytes(std::span(text.data(), text.size())), counter, calls, mode);
}

std::expected<std::string, IoError> read_file(const fs::path& path, uint64_t max_bytes) {
    struct stat metadata {};
    auto file = open_for_reading(path, metadata);
    if (!file) return std::unexpected(file.error());
    const auto size = static_cast<uint64_t>(metadata.st_size);
    if (size > max_bytes) return std::unexpected(too_large(max_bytes));
    std::string content;
    if (auto read = read_to_end(file->fd(), content, size, max_bytes); !read) return std::unexpected(read.error());
    return content;
}

std::expected<std::string, IoError> read_at_most(const fs::path& path, uint64_t max_bytes) {
    struct stat metadata {};
    auto file = open_for_reading(path, metadata);
    if (!file) return std::unexpected(file.error());
    const uint64_t wanted = max_bytes + 1;
    std::string content;
    content.reserve(static_cast<size_t>(std::min(static_cast<uint64_t>(metadata.st_size), wanted)));
    std::array<char, 64 * 1024> buffer;
    while (content.size() < wanted) {
        const size_t room = static_cast<size_t>(std::min<uint64_t>(buffer.size(), wanted - content.size()));
        const ssize_t count = ::read(file->fd(), buffer.data(), room);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (count == 0) break;
        content.append(buffer.data(), static_cast<size_t>(count));
    }
    return content;
}

std::expected<fs::path, IoError> keep_copy(const fs::path& path, std::chrono::system_clock::time_point now,
                                           FileSystemCalls& calls) {
    const fs::path file_name = path.filename();
    if (file_name.empty()) return std::unexpected(IoError::other("no file name"));
    const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::chrono::system_clock::to_time_t(now)));
    struct stat metadata {};
    auto source = open_for_reading(path, metadata);
    if (!source) return std::unexpected(source.error());
    const fs::path folder = path.parent_path();
    for (int n = 0; n < max_kept_copies; ++n) {
        std::string name = fmt::format("{}.bak-{}", file_name.string(), stamp);
        if (n > 0) name += fmt::format("-{}", n);
        const fs::path candidate = folder / name;
        auto copy = create_new(candidate);
        if (!copy) {
            if (copy.error().kind == IoErrorKind::AlreadyExists) continue;
            return std::unexpected(copy.error());
        }
        if (auto copied = copy_into(source->fd(), std::move(*copy), calls); !copied) {
            ::unlink(candidate.c_str());
            return std::unexpected(copied.error());
        }
        return candidate;
    }
    return std::unexpected(IoError::other("no free backup name"));
}

}  // namespace vellumary::files
