/*
 * Starts programs for tests and makes sure of their end. run_process serves a child's three
 * streams from one poll loop and returns when it has been reaped, while ChildProcess keeps a
 * program running and holds its pid until one of its methods reaps it. A positive pid_ means a
 * child still to be reaped; each method that reaps sets it back to -1, so later calls and the
 * destructor do nothing. SIGPIPE is ignored for the whole process from the first start on.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "src/platform/child_process.h"

namespace vellumary::test {

namespace {

// A pipe for a child's stream; a test cannot go on without one.
platform::Pipe stream_pipe() {
    auto pipe = platform::make_pipe();
    if (!pipe) throw std::runtime_error("pipe2 failed");
    return std::move(*pipe);
}

}  // namespace

// Scans /proc and keeps the entries whose parent is this process. A process may end during the
// scan; its stat file then cannot be read and the entry is passed over.
std::set<int> child_processes() {
    std::set<int> children;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid …": the name may hold spaces and parentheses, so read after its last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        // For "42 (a) b) S 7" the text after the last parenthesis is " S 7", which gives state S
        // and parent 7.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == self) {
            children.insert(std::stoi(name));
        }
    }
    return children;
}

// Both outputs are read in the same loop, so a child that fills its error pipe is not stuck while
// the test waits for its standard output. When the program cannot be started, the result has exit
// code -1 and "spawn failed" as its error text.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
    // A child that stops reading its input must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    auto in = stream_pipe();
    auto out = stream_pipe();
    auto err = stream_pipe();
    // The parent closes its copies of the child's ends right after the start. If it kept out.write
    // or err.write open, the reads below would never see the end of the stream and the loop would
    // not finish.
    const auto spawned = platform::start_child(argv, platform::ChildOptions{
                                                         .input = platform::DescriptorStream{in.read.fd()},
                                                         .output = platform::DescriptorStream{out.write.fd()},
                                                         .error = platform::DescriptorStream{err.write.fd()},
                                                     });
    (void)in.read.close();
    (void)out.write.close();
    (void)err.write.close();
    if (!spawned) return {-1, {}, "spawn failed"};

    ProcessResult result;
    size_t input_sent = 0;
    // With nothing to send, the child sees the end of its input at once instead of waiting for
    // more.
    if (input.empty()) (void)in.write.close();
    std::array<char, 65536> buffer{};
    while (out.read.is_open() || err.read.is_open()) {
        std::array<pollfd, 3> fds = {pollfd{out.read.fd(), POLLIN, 0}, pollfd{err.read.fd(), POLLIN, 0},
                                     pollfd{in.write.fd(), POLLOUT, 0}};
        // An interrupted poll leaves revents at the zeros set above, so the round does nothing and
        // the loop polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[2].revents != 0 && in.write.is_open()) {
            const ssize_t n = ::write(in.write.fd(), input.data() + input_sent, input.size() - input_sent);
            if (n > 0) input_sent += static_cast<size_t>(n);
            // Closing tells the child that its input is complete. After a failed write, as when
            // the child has closed its end, the rest of the input is dropped.
            if (n < 0 || input_sent == input.size()) (void)in.write.close();
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a hang-up without data must also lead to the
            // read that returns 0 and closes the stream.
            if (fds[i].revents == 0) continue;
            FileHandle& stream = i == 0 ? out.read : err.read;
            const ssize_t n = ::read(stream.fd(), buffer.data(), buffer.size());
            if (n <= 0) {
                (void)stream.close();
            } else {
                (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<size_t>(n));
            }
        }
    }
    (void)in.write.close();
    int status = 0;
    ::waitpid(*spawned, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Throws when the input pipe or the error file cannot be opened. A program that cannot be started
// does not throw: pid_ stays -1 and started() is false.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& input,
                           const std::optional<std::filesystem::path>& error_file) {
    ::signal(SIGPIPE, SIG_IGN);
    auto in = stream_pipe();
    FileHandle error;
    if (error_file) {
        error = FileHandle(::open(error_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!error.is_open()) throw std::runtime_error("cannot open " + error_file->string());
    }
    const platform::ChildStream error_stream =
        error.is_open() ? platform::ChildStream{platform::DescriptorStream{error.fd()}} : platform::NullStream{};
    const auto spawned = platform::start_child(argv, platform::ChildOptions{
                                                         .input = platform::DescriptorStream{in.read.fd()},
                                                         .output = platform::NullStream{},
                                                         .error = error_stream,
                                                     });
    (void)in.read.close();
    if (!spawned) return;
    pid_ = *spawned;
    std::size_t sent = 0;
    while (sent < input.size()) {
        const ssize_t n = ::write(in.write.fd(), input.data() + sent, input.size() - sent);
        // A child that stops reading early ends the feeding without an error; started() is still
        // true.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

// Blocks without a time limit. After the object has reaped its child by any method, this returns
// -1, so the exit code can be had only once.
int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::kill_now() {
    // This guard matters: kill with pid -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Looks every 10 ms whether the child has gone, so a quick exit does not cost the whole grace.
// With a grace of 50 ms, a child that ignores SIGTERM is killed after about five looks.
void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // kill_now also reaps the child and clears pid_.
            kill_now();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// Waits as long as the child takes to end. For a program that may ignore SIGTERM, call stop or
// kill_now before the object goes.
ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// A hard link cannot cross file systems, which is when the copy steps in. The copy throws on
// failure, also when the folder already holds a file of that name.
std::filesystem::path private_program_link(const std::filesystem::path& program, const std::filesystem::path& folder) {
    const auto link = folder / program.filename();
    std::error_code linked;
    std::filesystem::create_hard_link(program, link, linked);
    if (linked) std::filesystem::copy_file(program, link);
    return link;
}

}  // namespace vellumary::test
