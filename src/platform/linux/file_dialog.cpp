/*
 * Runs an external program and takes what it prints on standard output as one path. The output is
 * read to its end before the exit is waited for, since a child blocked on a full pipe would not
 * exit. A failed start or read, an exit code other than 0 and empty output all give none.
 */
#include "src/platform/file_dialog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "src/platform/child_process.h"

namespace vellumary::platform {

namespace {

// Far above any path the system accepts; a program that prints more is not answering a path.
constexpr std::size_t output_cap = 1 << 20;

// Everything the child prints, or none when it printed more than the cap or the read failed.
std::optional<std::string> read_output(int fd) {
    std::string output;
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return output;
        if (output.size() + static_cast<std::size_t>(count) > output_cap) return std::nullopt;
        output.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

std::optional<int> wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace

std::optional<std::filesystem::path> run_dialog_program(const std::vector<std::string>& argv) {
    auto pipe = make_pipe();
    if (!pipe) return std::nullopt;
    ChildOptions options;
    options.input = NullStream{};
    options.output = DescriptorStream{pipe->write.fd()};
    options.error = NullStream{};
    options.close_other_descriptors = true;
    options.clear_signal_mask = true;
    // This process's copy of the write end is closed right after the start, or read() would never
    // see the end of the output.
    const auto pid = start_child(argv, options);
    (void)pipe->write.close();
    if (!pid) return std::nullopt;
    std::optional<std::string> output = read_output(pipe->read.fd());
    (void)pipe->read.close();
    // Waits even when reading failed, so that the child is reaped. With the read end closed, a
    // child that still prints cannot block on the pipe.
    const std::optional<int> code = wait_exit(*pid);
    if (!output || code != 0) return std::nullopt;
    if (output->ends_with('\n')) output->pop_back();
    if (output->empty()) return std::nullopt;
    return std::filesystem::path(std::move(*output));
}

}  // namespace vellumary::platform
