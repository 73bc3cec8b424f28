// The system side of the single-instance guard: the lock file, the wake channel between a second
// start and the running copy, and the list of running processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/files.h"

namespace vellumary::platform {

enum class LockState : uint8_t { Locked, HeldByAnother, Failed };

struct LockAttempt {
    LockState state = LockState::Failed;
    FileHandle file;    // open and locked when state is Locked
    std::string error;  // the system's text when state is Failed
};

// Opens the file (created when `create` is set, never truncated) and tries the exclusive lock
// without waiting. Only a lock held elsewhere gives HeldByAnother.
[[nodiscard]] LockAttempt lock_file(const std::filesystem::path& path, bool create);

// The per-user folder that holds the wake channels: $XDG_RUNTIME_DIR/vellumary when that is
// absolute, else the data folder. With `create` it is made 0700; either way it must be a folder
// (not a link) of this user that nobody else may enter.
[[nodiscard]] std::expected<std::filesystem::path, std::string> wake_folder(const std::filesystem::path& data_folder,
                                                                            bool create);

// The receiving end of a wake channel: a datagram socket bound at a path. A stale socket of a
// copy that crashed is replaced.
[[nodiscard]] std::expected<FileHandle, std::string> bind_wake_socket(const std::filesystem::path& path);

// One datagram to the socket at `path`; fails when no copy listens there.
[[nodiscard]] std::expected<void, std::string> signal_wake_socket(const std::filesystem::path& path);

// Reads every pending datagram; true when at least one came from this user.
[[nodiscard]] bool drain_wake_socket(int socket);

// An eventfd, for waking a thread that polls.
[[nodiscard]] std::expected<FileHandle, std::string> make_event();
void set_event(int event);

// The running program's file, as the system resolves it.
[[nodiscard]] std::optional<std::filesystem::path> own_program();

// Whether the process may still be writing temporaries of this program: it runs, and its program
// file has the same name as `program` (or one of the two cannot be read). A process id that a
// stranger program took over since is no longer writing.
[[nodiscard]] bool may_run_program(int pid, const std::optional<std::filesystem::path>& program);

struct ProcessEntry {
    int pid = 0;
    std::optional<std::filesystem::path> program;  // none when it cannot be read (another user's)
    std::optional<uid_t> user;                      // its real user id; none when it cannot be read
    std::string name;  // the system's short name of its program (at most 15 bytes)
};

// Every process of the system but this one; the error when the list cannot be read.
[[nodiscard]] std::expected<std::vector<ProcessEntry>, std::string> list_processes();

// A handle on a running process that can be waited on; none when it is gone or cannot be opened.
[[nodiscard]] std::optional<FileHandle> open_process(int pid);

// Waits until the process has ended or `limit` has passed.
void wait_for_exit(const FileHandle& process, std::chrono::milliseconds limit);

}  // namespace vellumary::platform
