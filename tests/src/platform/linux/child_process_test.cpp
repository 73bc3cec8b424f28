/*
 * Starts real programs through start_child and checks what reaches them: streams, arguments,
 * program lookup, open descriptors and the signal mask. Most tests use run_collecting, which puts
 * the child's output on a pipe and passes the read end to finish, where it is read to the end
 * before the child is reaped. The parent has to close its own copy of the write end first, or that
 * end would never come. Several probes look at /proc/self to report the state as the child sees
 * it.
 */
#include "src/platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

namespace vellumary::platform {
namespace {

struct Finished {
    // Stays -1 if the child was not reaped or was ended by a signal; a real exit code is 0 to 255.
    int exit_code = -1;
    std::string out;
};

// Reads the child's output to its end, then reaps it.
[[nodiscard]] Finished finish(pid_t pid, FileHandle output) {
    Finished finished;
    std::array<char, 4096> piece{};
    while (true) {
        const ssize_t n = ::read(output.fd(), piece.data(), piece.size());
        // A signal can interrupt the read before any data arrives; that is not the end of the
        // output.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        finished.out.append(piece.data(), static_cast<std::size_t>(n));
    }
    // Waiting comes after reading, because a child that fills the pipe blocks until someone
    // empties it and would never exit.
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
    return finished;
}

// Runs the vector with its output on a pipe (and `options` otherwise) and collects what it wrote.
[[nodiscard]] Finished run_collecting(const std::vector<std::string>& argv, ChildOptions options = {}) {
    auto output = make_pipe();
    // ASSERT macros return void and cannot be used in a function with a result, so each check is
    // followed by a plain return.
    EXPECT_TRUE(output.has_value());
    if (!output) return {};
    // Overrides any output the caller chose; the other options are kept.
    options.output = DescriptorStream{output->write.fd()};
    const auto pid = start_child(argv, options);
    (void)output->write.close();
    EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error().text);
    if (!pid) return {};
    return finish(*pid, std::move(output->read));
}

TEST(ChildProcess, InputAndOutputGoToTheGivenDescriptors) {
    auto input = make_pipe();
    auto output = make_pipe();
    ASSERT_TRUE(input && output);
    // cat exits only when no write end of its input is open. The parent closes its own after
    // writing, and the child must not have inherited one.
    const auto pid = start_child({"cat"}, ChildOptions{.input = DescriptorStream{input->read.fd()},
                                                       .output = DescriptorStream{output->write.fd()}});
    ASSERT_TRUE(pid.has_value());
    (void)input->read.close();
    (void)output->write.close();
    const std::string text = "through the child\n";
    // The text is far smaller than a pipe's buffer, so this write cannot block although nobody
    // reads the output yet.
    ASSERT_EQ(::write(input->write.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    (void)input->write.close();

    const auto finished = finish(*pid, std::move(output->read));
    EXPECT_EQ(finished.exit_code, 0);
    EXPECT_EQ(finished.out, text);
}

// What the child's descriptor names, read from the child's side.
[[nodiscard]] std::string named_in_child(int fd, ChildOptions options) {
    // readlink prints the target with a newline. Descriptor 1 cannot be examined this way, since
    // run_collecting always makes it the pipe.
    return run_collecting({"readlink", "/proc/self/fd/" + std::to_string(fd)}, options).out;
}

TEST(ChildProcess, StreamsGoWhereTheOptionsSay) {
    // The parent's own standard error, looked up by process id, is what an inheriting child should
    // show.
    auto own_error = run_collecting({"readlink", "/proc/" + std::to_string(::getpid()) + "/fd/2"}).out;
    struct Case {
        const char* name;
        int fd;
        ChildOptions options;
        std::string named;
    };
    const Case cases[] = {
        {"null input", STDIN_FILENO, ChildOptions{.input = NullStream{}}, "/dev/null\n"},
        {"null error", STDERR_FILENO, ChildOptions{.error = NullStream{}}, "/dev/null\n"},
        {"inherited error", STDERR_FILENO, ChildOptions{}, own_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(named_in_child(c.fd, c.options), c.named);
    }
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAre) {
    // No shell between: quotes, spaces and dollar signs stay literal.
    const auto finished = run_collecting({"printf", "%s|", "a b", "'$HOME'", "; true"});
    EXPECT_EQ(finished.exit_code, 0);
    // printf repeats its format for each argument, so the bars show where each one ended.
    EXPECT_EQ(finished.out, "a b|'$HOME'|; true|");
}

TEST(ChildProcess, ProgramLookup) {
    struct Case {
        std::string program;
        ProgramLookup lookup;
        bool starts;
    };
    const Case cases[] = {
        {"true", ProgramLookup::SearchPath, true},
        {"true", ProgramLookup::AsGiven, false},  // a bare name is not looked up on PATH
        {"/bin/true", ProgramLookup::AsGiven, true},
        {"vellumary-no-such-program", ProgramLookup::SearchPath, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto pid = start_child({c.program}, ChildOptions{.lookup = c.lookup});
        ASSERT_EQ(pid.has_value(), c.starts);
        if (pid) {
            int status = 0;
            // A child that started has to be reaped, or it would remain as a zombie.
            EXPECT_EQ(::waitpid(*pid, &status, 0), *pid);
        } else {
            // A missing program is reported by start_child itself, not through the exit code of a
            // child.
            EXPECT_EQ(pid.error().code, ENOENT);
            EXPECT_EQ(pid.error().kind, IoErrorKind::NotFound);
        }
    }
}

TEST(ChildProcess, AnEmptyVectorIsRefused) {
    const auto pid = start_child({});
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error().code, EINVAL);
}

TEST(ChildProcess, OtherDescriptorsAreClosedOnlyWhenAsked) {
    // A descriptor without close-on-exec, which a child would otherwise keep.
    const int kept = ::fcntl(STDERR_FILENO, F_DUPFD, 50);
    // F_DUPFD picks the lowest free number from 50 up and leaves close-on-exec off, so the copy
    // survives into a child.
    ASSERT_GE(kept, 50);
    const std::vector<std::string> probe{"test", "-e", "/proc/self/fd/" + std::to_string(kept)};
    const auto inheriting = run_collecting(probe);
    const auto closing = run_collecting(probe, ChildOptions{.close_other_descriptors = true});
    ::close(kept);
    // test -e exits with 0 if the path exists and 1 if not, so here the child still has the
    // descriptor.
    EXPECT_EQ(inheriting.exit_code, 0);
    EXPECT_EQ(closing.exit_code, 1);
}

TEST(ChildProcess, TheSignalMaskIsClearedOnlyWhenAsked) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t before;
    // Blocks the signal in this thread and saves the old mask, which is put back before any check
    // can leave the test.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    const std::vector<std::string> probe{"grep", "^SigBlk:", "/proc/self/status"};
    const auto keeping = run_collecting(probe);
    const auto clearing = run_collecting(probe, ChildOptions{.clear_signal_mask = true});
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The line is a label, a tab and a hex number; stoull stops at the newline.
    const auto mask = [](const std::string& line) { return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16); };
    ASSERT_FALSE(keeping.out.empty());
    ASSERT_FALSE(clearing.out.empty());
    // Signal n is bit n - 1 of the mask: where SIGUSR1 is 10, that is bit 9, or 0x200.
    EXPECT_TRUE(mask(keeping.out) & (1ULL << (SIGUSR1 - 1))) << keeping.out;
    EXPECT_EQ(mask(clearing.out), 0U) << clearing.out;
}

TEST(ChildProcess, PipeEndsSitAboveTheStandardDescriptors) {
    // With standard input closed, a plain pipe would take descriptor 0.
    const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    ::close(STDIN_FILENO);
    // Made while descriptor 0 is free. Standard input is restored right after, before the checks,
    // so a failure here does not affect later tests.
    auto pipe = make_pipe();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ASSERT_TRUE(pipe.has_value());
    // An end numbered 0 to 2 could be overwritten while the child's standard streams are put in
    // place.
    EXPECT_GE(pipe->read.fd(), 3);
    EXPECT_GE(pipe->write.fd(), 3);
    // Without close-on-exec a child would keep stray pipe ends, and a reader waiting for the end
    // of the data could hang.
    EXPECT_TRUE(::fcntl(pipe->read.fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(pipe->write.fd(), F_GETFD) & FD_CLOEXEC);
}

}  // namespace
}  // namespace vellumary::platform
