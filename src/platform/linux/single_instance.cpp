/*
 * Provides what a program needs to run once per user: a lock file, a wake-up socket, events and a
 * look at other processes through /proc. The holder of the lock binds the socket inside the folder
 * that wake_folder() has checked, and another process sends one byte to it. drain_wake_socket()
 * then empties the queue and tells whether a datagram came from this user. The process functions
 * treat details they cannot read as unknown, since a process may end between two reads.
 */
#include "src/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

namespace vellumary::platform {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code) { return std::strerror(code); }

// The path must fit together with its terminating null. sun_path holds 108 bytes on Linux, so 107
// characters pass and 108 give ENAMETOOLONG instead of a cut-off path.
std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) return std::unexpected(system_text(ENAMETOOLONG));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Accepts a real folder of this user that nobody else may enter. lstat judges a symbolic link
// itself rather than its target, so a link is refused as not being a folder.
std::expected<void, std::string> check_private(const fs::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return std::unexpected(system_text(errno));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    if (status.st_uid != ::geteuid()) {
        return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    }
    // The mask covers the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
    // is refused.
    if ((status.st_mode & 077) != 0) {
        return std::unexpected(fmt::format("{} is open to other users", folder.string()));
    }
    return {};
}

// The socket's sender, when the kernel passed it; only this user's datagrams count.
bool from_this_user(const msghdr& message) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&message), header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials{};
            // Copied out rather than read through a cast pointer, because CMSG_DATA does not
            // promise suitable alignment.
            std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
            return credentials.uid == ::getuid();
        }
    }
    return false;
}

std::optional<fs::path> read_program_link(const fs::path& link) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink adds no terminating null and cuts a long target without an error. A completely
    // filled buffer may hold a cut path, so it counts as unknown.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    std::string_view target(buffer.data(), static_cast<size_t>(length));
    // A program file replaced while it runs still names the same place.
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.remove_suffix(deleted.size());
    return fs::path(target);
}

// The short name in /proc/PID/comm, without its line end; empty once the process is gone.
std::string read_name(const fs::path& comm) {
    std::ifstream in(comm);
    std::string name;
    std::getline(in, name);
    return name;
}

// The real user id on the "Uid:" line of /proc/PID/status; none once the process is gone.
std::optional<uid_t> read_user(const fs::path& status) {
    std::ifstream in(status);
    constexpr std::string_view label = "Uid:";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(label)) continue;
        // The line lists several ids separated by tabs, the real one first. For "Uid:\t1000\t1001"
        // parsing starts at the 1 of 1000 and stops at the next tab, giving 1000.
        const auto first = line.find_first_not_of(" \t", label.size());
        if (first == std::string::npos) return std::nullopt;
        uid_t user = 0;
        const auto parsed = std::from_chars(line.data() + first, line.data() + line.size(), user);
        if (parsed.ec != std::errc{}) return std::nullopt;
        return user;
    }
    return std::nullopt;
}

// A process that has ended but is not yet reaped: its program link is gone, only its name stays.
bool has_ended(const fs::path& status) {
    std::ifstream in(status);
    constexpr std::string_view label = "State:";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(label)) continue;
        const auto first = line.find_first_not_of(" \t", label.size());
        // Z marks a zombie and X a dead process, as in "State:\tZ (zombie)".
        return first != std::string::npos && (line[first] == 'Z' || line[first] == 'X');
    }
    return false;
}

}  // namespace

// Tries for an exclusive lock without waiting. The lock belongs to the open file, so it lasts as
// long as the returned handle stays open. On failure the local handle closes the file.
LockAttempt lock_file(const fs::path& path, bool create) {
    LockAttempt attempt;
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        attempt.error = system_text(errno);
        return attempt;
    }
    FileHandle file(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        attempt.state = LockState::Locked;
        attempt.file = std::move(file);
        return attempt;
    }
    // Saved at once, since later calls may overwrite errno.
    const int code = errno;
    attempt.state = code == EWOULDBLOCK ? LockState::HeldByAnother : LockState::Failed;
    attempt.error = system_text(code);
    return attempt;
}

std::expected<fs::path, std::string> wake_folder(const fs::path& data_folder, bool create) {
    fs::path folder = data_folder;
    // A relative XDG_RUNTIME_DIR is ignored as if unset, since its meaning would depend on the
    // working directory. "/run/user/1000" gives "/run/user/1000/vellumary"; otherwise the data
    // folder itself is used.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && fs::path(runtime).is_absolute()) {
        folder = fs::path(runtime) / "vellumary";
    }
    // An existing folder is fine here, because check_private() judges it next whether or not it
    // was just made. mkdir makes the last level only, so the parent must exist.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
    if (auto checked = check_private(folder); !checked) return std::unexpected(checked.error());
    return folder;
}

std::expected<FileHandle, std::string> bind_wake_socket(const fs::path& path) {
    const auto address = socket_address(path);
    if (!address) return std::unexpected(address.error());
    FileHandle socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.is_open()) return std::unexpected(system_text(errno));
    const int on = 1;
    // Makes the kernel attach the sender's credentials, which from_this_user() depends on. Set
    // before bind, so that no datagram can arrive without them.
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        return std::unexpected(system_text(errno));
    }
    // Only the holder of the lock binds here, so a socket file left at this path is stale.
    ::unlink(path.c_str());
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        return std::unexpected(system_text(errno));
    }
    return socket;
}

std::expected<void, std::string> signal_wake_socket(const fs::path& path) {
    const auto address = socket_address(path);
    if (!address) return std::unexpected(address.error());
    FileHandle socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open()) return std::unexpected(system_text(errno));
    const char byte = 1;
    // MSG_DONTWAIT makes a full queue an error instead of a wait. A socket file nobody listens on
    // fails as well, which tells the caller that no one was woken.
    const ssize_t sent = ::sendto(socket.fd(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    if (sent != 1) return std::unexpected(system_text(errno));
    return {};
}

// Reads on after a match, because datagrams left in the queue would make a poll report the socket
// readable again. The result is true if at least one came from this user; others are consumed
// without counting.
bool drain_wake_socket(int socket) {
    bool any = false;
    for (;;) {
        char byte = 0;
        iovec part{&byte, 1};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
        // Built anew on each pass, because recvmsg overwrites msg_controllen with the length it
        // received.
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        if (::recvmsg(socket, &message, MSG_DONTWAIT) < 0) {
            if (errno == EINTR) continue;
            return any;
        }
        any = any || from_this_user(message);
    }
}

std::expected<FileHandle, std::string> make_event() {
    FileHandle event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event.is_open()) return std::unexpected(system_text(errno));
    return event;
}

void set_event(int event) {
    // An eventfd takes writes of exactly eight bytes and adds the value to its counter, so several
    // sets before a read merge into one wake-up.
    const uint64_t one = 1;
    (void)!::write(event, &one, sizeof(one));
}

std::optional<fs::path> own_program() { return read_program_link("/proc/self/exe"); }

// Rules a process out only on evidence: it no longer exists, or both program paths are known and
// their file names differ. Signal 0 sends nothing, and a failure other than ESRCH, such as EPERM,
// still means that the process exists. Folders are ignored, so "/usr/bin/app" and "/opt/app"
// match.
bool may_run_program(int pid, const std::optional<fs::path>& program) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const auto theirs = read_program_link(fmt::format("/proc/{}/exe", pid));
    return !theirs || !program || theirs->filename() == program->filename();
}

std::expected<std::vector<ProcessEntry>, std::string> list_processes() {
    std::error_code error;
    fs::directory_iterator entries("/proc", error);
    if (error) return std::unexpected(error.message());
    const int own = ::getpid();
    std::vector<ProcessEntry> processes;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Folders named by digits alone are processes; /proc holds other entries too.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(name.c_str());
        if (pid <= 0 || pid == own || has_ended(entry.path() / "status")) continue;
        processes.push_back({pid, read_program_link(entry.path() / "exe"), read_user(entry.path() / "status"),
                             read_name(entry.path() / "comm")});
    }
    return processes;
}

// The descriptor keeps naming this very process even if its number is reused later. None is
// returned when the process is gone or the kernel lacks the call.
std::optional<FileHandle> open_process(int pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) return std::nullopt;
    return FileHandle(static_cast<int>(fd));
}

// A process descriptor becomes readable when its process ends. The poll's result is dropped, so
// the caller cannot tell an exit from a time-out or an interrupted wait.
void wait_for_exit(const FileHandle& process, std::chrono::milliseconds limit) {
    pollfd watch{process.fd(), POLLIN, 0};
    // Kept within poll's int range and above zero, as a negative time-out would wait forever: -5
    // and 0 both become 1 ms.
    const auto ms = std::max<int64_t>(1, std::min<int64_t>(limit.count(), 0x7fffffff));
    (void)::poll(&watch, 1, static_cast<int>(ms));
}

}  // namespace vellumary::platform
