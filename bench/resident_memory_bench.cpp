// The program's resident memory (VmRSS) at the start, with a 1 MB answer shown and after a short
// answer replaced it: what stays of a large result once it is gone, freed heap included.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "bench/proc_memory.h"
#include "bench/quiet_app.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"

namespace vellumary {
namespace {

constexpr double aim_megabytes_over_start = 5;

// The resident set of this process in MB.
std::optional<double> resident_megabytes() { return bench::proc_megabytes(getpid(), "status", "VmRSS:"); }

void BM_ResidentAfterALargeAnswer(benchmark::State& state) {
    for (auto _ : state) {
        toolkit::Headless headless({}, {800, 640});
        StartupRecord record = bench::quiet_start();
        App app(headless.context(), nullptr, std::move(record), bench::quiet_services());
        const auto pass = [&app](toolkit::Ui& ui) { app.update(ui.ctx()); };
        const auto settle = [&] {
            (void)headless.settle(pass, 20);
            for (int i = 0; i < 5; ++i) (void)headless.frame(pass);
        };
        settle();
        const auto started = resident_megabytes();
        {
            const std::string text = bench::megabyte_answer();
            bench::show_answer(app, text, text);
        }
        settle();
        const auto shown = resident_megabytes();
        bench::show_answer(app, "A short text.", "Ein kurzer Text.");
        settle();
        const auto replaced = resident_megabytes();
        if (!started || !shown || !replaced) {
            state.SkipWithError("no VmRSS in /proc/self/status");
            return;
        }
        state.counters["start_MB"] = *started;
        state.counters["shown_MB"] = *shown;
        state.counters["replaced_MB"] = *replaced;
        state.counters["over_start_MB"] = *replaced - *started;
        state.counters["aim_over_start_MB"] = aim_megabytes_over_start;
    }
}
BENCHMARK(BM_ResidentAfterALargeAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
