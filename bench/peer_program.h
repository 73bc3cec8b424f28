// Running a peer program from a benchmark, by argument vector, never through a shell, and timing
// our own work beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/platform/child_process.h"

namespace vellumary::bench {

// Discarded drops the standard output; Silent drops the standard error too.
enum class PeerOutput { Shown, Discarded, Silent };

// Runs the argument vector and waits; false when it could not run or failed.
inline bool run(const std::vector<std::string>& arguments, PeerOutput output = PeerOutput::Shown) {
    platform::ChildOptions options;
    if (output != PeerOutput::Shown) options.output = platform::NullStream{};
    if (output == PeerOutput::Silent) options.error = platform::NullStream{};
    const auto child = platform::start_child(arguments, options);
    if (!child) return false;
    int status = 0;
    if (waitpid(*child, &status, 0) != *child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Our time and the peer's, summed over the iterations; the benchmark's own time is ours.
class PeerTiming {
public:
    using Clock = std::chrono::steady_clock;

    // One iteration: ours ran from `start` to `middle`, the peer from `middle` to `end`.
    void add(benchmark::State& state, Clock::time_point start, Clock::time_point middle, Clock::time_point end) {
        const double ours_now = std::chrono::duration<double>(middle - start).count();
        ours_ += ours_now;
        theirs_ += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(ours_now);
    }

    // The mean of each side and their ratio; the peer's counter is named "<peer>_s".
    void report(benchmark::State& state, const std::string& peer) const {
        if (state.iterations() == 0) return;
        const auto n = static_cast<double>(state.iterations());
        state.counters["ours_s"] = ours_ / n;
        state.counters[peer + "_s"] = theirs_ / n;
        state.counters["ratio"] = ours_ / theirs_;
    }

private:
    double ours_ = 0;
    double theirs_ = 0;
};

}  // namespace vellumary::bench
