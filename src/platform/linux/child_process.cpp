/*
 * Starts child processes in two ways: by posix_spawn from an argument list, with streams,
 * descriptors and signal mask set by the options, and by fork, running a function in a copy of
 * this process. The spawn helpers pass plain error numbers, as the posix_spawn functions return
 * them instead of setting errno, and start_child turns the first non-zero one into an IoError.
 * kill_and_reap ends a child and collects its status, which a ForkedCopy does on destruction.
 * make_pipe supplies descriptors that the stream setup cannot overwrite.
 */
#include "src/platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <variant>

extern char** environ;

namespace vellumary::platform {

namespace {

constexpr int first_other_fd = 3;

// Owns the file actions of one spawn. They are destroyed only if their init succeeded, and copying
// is disabled because two owners would destroy the same object twice.
class SpawnActions {
public:
    SpawnActions() : error_(::posix_spawn_file_actions_init(&actions_)) {}
    ~SpawnActions() {
        if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    [[nodiscard]] int init_error() const { return error_; }
    [[nodiscard]] posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    // Has to stay declared after actions_: its initialiser fills actions_, which must have been
    // zeroed before that.
    int error_;
};

class SpawnAttributes {
public:
    SpawnAttributes() : error_(::posix_spawnattr_init(&attributes_)) {}
    ~SpawnAttributes() {
        if (error_ == 0) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    [[nodiscard]] int init_error() const { return error_; }
    [[nodiscard]] posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    int error_;
};

// The action that makes `target` the stream; 0 or the error number.
[[nodiscard]] int add_stream(SpawnActions& actions, const ChildStream& stream, int target) {
    if (const auto* descriptor = std::get_if<DescriptorStream>(&stream)) {
        return ::posix_spawn_file_actions_adddup2(actions.get(), descriptor->fd, target);
    }
    if (std::holds_alternative<NullStream>(stream)) {
        const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", flags, 0);
    }
    // Neither a descriptor nor /dev/null was asked for: without an action the child inherits this
    // process's stream.
    return 0;
}

[[nodiscard]] int prepare_actions(SpawnActions& actions, const ChildOptions& options) {
    if (actions.init_error() != 0) return actions.init_error();
    for (const auto& [stream, target] : {std::pair{&options.input, STDIN_FILENO}, std::pair{&options.output, STDOUT_FILENO},
                                         std::pair{&options.error, STDERR_FILENO}}) {
        if (const int error = add_stream(actions, *stream, target); error != 0) return error;
    }
    // Actions run in the order added, so the close comes last: a DescriptorStream's source must
    // still be open when it is duplicated.
    if (options.close_other_descriptors) {
        return ::posix_spawn_file_actions_addclosefrom_np(actions.get(), first_other_fd);
    }
    return 0;
}

[[nodiscard]] int prepare_attributes(SpawnAttributes& attributes, const ChildOptions& options) {
    if (attributes.init_error() != 0) return attributes.init_error();
    if (!options.clear_signal_mask) return 0;
    sigset_t none;
    sigemptyset(&none);
    // The stored mask has no effect by itself; the flag set below makes the child use it instead
    // of inheriting the calling thread's mask.
    if (const int error = ::posix_spawnattr_setsigmask(attributes.get(), &none); error != 0) return error;
    return ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK);
}

}  // namespace

std::expected<pid_t, IoError> start_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return std::unexpected(IoError::from_errno(EINVAL));
    SpawnActions actions;
    if (const int error = prepare_actions(actions, options); error != 0) return std::unexpected(IoError::from_errno(error));
    SpawnAttributes attributes;
    if (const int error = prepare_attributes(attributes, options); error != 0) {
        return std::unexpected(IoError::from_errno(error));
    }

    // posix_spawn takes non-const strings; these copies are the child's to read.
    std::vector<std::string> arguments = argv;
    // Filled once `arguments` is complete, since a later change to it could leave these pointers
    // dangling. The extra slot is the null that ends argv: two arguments need three pointers.
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    pid_t pid = 0;
    const auto spawn = options.lookup == ProgramLookup::SearchPath ? ::posix_spawnp : ::posix_spawn;
    const int error = spawn(&pid, pointers[0], actions.get(), attributes.get(), pointers.data(), environ);
    if (error != 0) return std::unexpected(IoError::from_errno(error));
    return pid;
}

std::optional<int> kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);  // fails only when it has already ended, which the wait then sees
    int status = 0;
    pid_t found = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR repeats it; another
    // failure, such as a child already reaped, gives none.
    do {
        found = ::waitpid(pid, &status, 0);
    } while (found < 0 && errno == EINTR);
    if (found != pid) return std::nullopt;
    return status;
}

std::expected<ForkedCopy, IoError> ForkedCopy::start(const std::function<int()>& body) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(IoError::from_errno(errno));
    if (pid > 0) return ForkedCopy(pid);
    // A parent gone before the death signal was asked for is seen by the parent's id changing.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    // Stays 1 when the body throws, so that an exception ends as a failed exit instead of
    // unwinding into the child's copy of the caller.
    int code = 1;
    try {
        code = body();
    } catch (...) {
    }
    // Nothing of the parent's is flushed or destroyed twice.
    ::_exit(code);
}

ForkedCopy::~ForkedCopy() {
    // The id must be positive, because kill() takes 0 and negative values as process groups.
    if (pid_ > 0) (void)kill_and_reap(pid_);
}

std::expected<Pipe, IoError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno));
    Pipe pipe{FileHandle(fds[0]), FileHandle(fds[1])};
    // An end can land on 0, 1 or 2 when this process runs with a standard stream closed. A stream
    // action of start_child could then overwrite it before it is duplicated, so it is moved to 3
    // or above, still close-on-exec.
    for (FileHandle* end : {&pipe.read, &pipe.write}) {
        if (end->fd() >= first_other_fd) continue;
        const int moved = ::fcntl(end->fd(), F_DUPFD_CLOEXEC, first_other_fd);
        if (moved < 0) return std::unexpected(IoError::from_errno(errno));
        *end = FileHandle(moved);
    }
    return pipe;
}

}  // namespace vellumary::platform
