// Starting a child program by an argument vector, never through a shell: where its standard
// streams go, whether it keeps our other descriptors, and the signal mask it starts with.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/files.h"

namespace vellumary::platform {

// The stream stays the one the parent has.
struct InheritedStream {};
// The stream is /dev/null.
struct NullStream {};
// The stream is this descriptor of the parent's (usually one end of a pipe).
struct DescriptorStream {
    int fd = -1;
};
using ChildStream = std::variant<InheritedStream, NullStream, DescriptorStream>;

enum class ProgramLookup : uint8_t {
    SearchPath,  // a name without a slash is looked up on PATH
    AsGiven,     // the program is the path as given
};

struct ChildOptions {
    ChildStream input = InheritedStream{};
    ChildStream output = InheritedStream{};
    ChildStream error = InheritedStream{};
    ProgramLookup lookup = ProgramLookup::SearchPath;
    // Closes every descriptor above the standard three in the child.
    bool close_other_descriptors = false;
    // Starts the child with no signal blocked, whatever the calling thread blocks.
    bool clear_signal_mask = false;
};

// Starts argv[0] with the whole vector as its arguments and the parent's environment; the
// child's process id, or the system's error. The caller waits for the child.
[[nodiscard]] std::expected<pid_t, IoError> start_child(const std::vector<std::string>& argv,
                                                        const ChildOptions& options = {});

// Kills the child unless it has ended, then waits for it: its wait status, or none when it is
// not ours to wait for.
[[nodiscard]] std::optional<int> kill_and_reap(pid_t pid);

// A copy of this process, made by fork, that runs one function and ends with its result as its
// exit code (1 when it throws). The copy has only the thread that made it, so the function must
// not wait on the work of another, and it is killed when that thread ends. Dropping this kills
// the copy unless it has ended, and reaps it.
class ForkedCopy {
public:
    [[nodiscard]] static std::expected<ForkedCopy, IoError> start(const std::function<int()>& body);
    ~ForkedCopy();
    ForkedCopy(ForkedCopy&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ForkedCopy& operator=(ForkedCopy&&) = delete;
    ForkedCopy(const ForkedCopy&) = delete;
    ForkedCopy& operator=(const ForkedCopy&) = delete;

private:
    explicit ForkedCopy(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

struct Pipe {
    FileHandle read;
    FileHandle write;
};

// A close-on-exec pipe whose ends sit above the standard descriptors, so that placing them as a
// child's standard streams cannot overwrite one with another.
[[nodiscard]] std::expected<Pipe, IoError> make_pipe();

}  // namespace vellumary::platform
