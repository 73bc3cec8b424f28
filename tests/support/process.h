#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumary::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when the process did not end normally
    std::string out;
    std::string err;
};

// Runs a program (looked up on PATH) with an argument vector, feeding `input` to its standard
// input, and collects what it wrote. Never goes through a shell.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

// The processes whose parent is this one, running or not yet reaped, from the process table.
[[nodiscard]] std::set<int> child_processes();

// A program left running in the background (a peer that serves while the test acts), started
// with an argument vector; its input is written at once, its output goes to /dev/null and its
// standard error there too, or into `error_file` (created or truncated) when one is given. Ended
// (SIGTERM, then reaped) when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& input = {},
                 const std::optional<std::filesystem::path>& error_file = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] int pid() const { return pid_; }
    // Waits for the program to end by itself; its exit code, or -1 when it did not end normally.
    int wait();
    // Kills the process at once (SIGKILL, no chance to clean up) and reaps it.
    void kill_now();
    // Asks the process to end (SIGTERM) and reaps it; killed (SIGKILL) when it is still running
    // after `grace`.
    void stop(std::chrono::milliseconds grace);

private:
    int pid_ = -1;
};

// A hard link to `program` inside `folder`, or a copy where no link can be made. "--quit" waits
// for every running process of its own program file, so a copy quit through a private link is not
// held up by the processes other tests start from the shared file at the same time.
[[nodiscard]] std::filesystem::path private_program_link(const std::filesystem::path& program,
                                                         const std::filesystem::path& folder);

}  // namespace vellumary::test
