// Data-file helpers: fresh temporary files, the atomic replacement of a whole file, whole-file
// reads and set-aside copies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace vellumary {

enum class IoErrorKind : uint8_t { NotFound, PermissionDenied, AlreadyExists, Other };

// A platform I/O failure: its kind, the system's error number when there was one, and a text.
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    int code = 0;
    std::string text;

    [[nodiscard]] static IoError from_errno(int code);
    [[nodiscard]] static IoError other(std::string text) { return {IoErrorKind::Other, 0, std::move(text)}; }
};

// An open file descriptor, closed on destruction.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    // Closes the file and reports a failure of the close itself.
    std::expected<void, IoError> close();

private:
    int fd_ = -1;
};

}  // namespace vellumary

namespace vellumary::files {

// One store's sequence of temporary-file names.
using SequenceCounter = std::atomic<uint64_t>;

// The system calls of a replacement, replaceable so that tests can make any step fail.
struct FileSystemCalls {
    virtual ~FileSystemCalls() = default;
    virtual std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes);
    virtual std::expected<void, IoError> flush(int fd);
    virtual std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual void sleep(std::chrono::milliseconds duration);
    virtual std::expected<std::string, IoError> read_file(const std::filesystem::path& path);
    // `files::read_at_most`.
    virtual std::expected<std::string, IoError> read_at_most(const std::filesystem::path& path, uint64_t max_bytes);
};

[[nodiscard]] FileSystemCalls& real_calls();

inline constexpr int max_rename_tries = 4;
inline constexpr std::chrono::milliseconds rename_retry_delay{100};

// Creates a new, empty file (0600) for writing; a leftover of the same name is removed first.
[[nodiscard]] std::expected<FileHandle, IoError> create_fresh(const std::filesystem::path& path);

// "{name}.{pid}.{sequence}.tmp" beside the target, taking the counter's next value.
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& folder,
                                                   const std::filesystem::path& file_name,
                                                   SequenceCounter& counter);

// True for the failures after which a rename is tried again (another process briefly holds the file).
[[nodiscard]] bool is_transient_rename_failure(const IoError& error);

// Makes `bytes` the target's content: readers see the old or the new file, never a part.
[[nodiscard]] std::expected<void, IoError> replace_file(const std::filesystem::path& target,
                                                        std::span<const std::byte> bytes,
                                                        SequenceCounter& counter,
                                                        FileSystemCalls& calls = real_calls());
[[nodiscard]] std::expected<void, IoError> replace_file(const std::filesystem::path& target,
                                                        std::string_view text, SequenceCounter& counter,
                                                        FileSystemCalls& calls = real_calls());

// The same for a file the user chose: a symbolic link is followed to the file it names, which is
// replaced while the link stays; the new file keeps the old one's permission bits, and a new file
// gets those that the process's file-creation mask leaves of 0666. Only a regular file (or none)
// is replaced.
[[nodiscard]] std::expected<void, IoError> replace_chosen_file(const std::filesystem::path& target,
                                                               std::string_view text, SequenceCounter& counter,
                                                               FileSystemCalls& calls = real_calls());

// The file a path names once every symbolic link in its last component is followed (a dangling
// link gives the missing file it names); the path itself when it is no link.
[[nodiscard]] std::filesystem::path follow_links(const std::filesystem::path& path);

// Far above any honest data file: the largest, a history of 200 entries holding two texts of
// 20,000 characters each, stays under 50 MiB even with every character escaped.
inline constexpr uint64_t max_data_file_bytes = uint64_t{256} << 20;

// The whole content of a regular file (a link to one counts) of at most `max_bytes`. A device,
// pipe or socket in its place is refused at once, never read or waited on.
[[nodiscard]] std::expected<std::string, IoError> read_file(const std::filesystem::path& path,
                                                            uint64_t max_bytes = max_data_file_bytes);

// At most `max_bytes` + 1 bytes of a regular file (a link to one counts), read through the one
// descriptor that was checked: a result longer than `max_bytes` says the file is larger, however
// much it grew meanwhile. The open never waits (a pipe without a writer is refused, not waited
// on), and a folder, device, pipe or socket is refused without being read.
[[nodiscard]] std::expected<std::string, IoError> read_at_most(const std::filesystem::path& path, uint64_t max_bytes);

inline constexpr int max_kept_copies = 100;

// Copies a regular file that must not be lost beside itself, as "{name}.bak-{%Y%m%d-%H%M%S}" in local time,
// or with "-1" to "-99" added when that name is taken ("no free backup name" after that). A copy
// that fails half-way is deleted. Gives the copy's path.
[[nodiscard]] std::expected<std::filesystem::path, IoError> keep_copy(
    const std::filesystem::path& path,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    FileSystemCalls& calls = real_calls());

}  // namespace vellumary::files
