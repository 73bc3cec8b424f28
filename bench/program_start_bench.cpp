// The real program's start as a person meets it, beside goldendict's in the same rounds: the
// time from just before the process is spawned to its first top-level window being mapped, and
// its resident memory 8 s after that. Each round gives both a fresh HOME or configuration folder.
// Set VELLUMARY_DESCRIBE_MAPS=1 to see every window each program maps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "bench/proc_memory.h"
#include "bench/window_map_watch.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr auto map_limit = 60s;
constexpr auto settle_after_map = 8s;

struct StartFigures {
    double map_ms = 0;
    double rss_mb = 0;
    double pss_mb = 0;
};

// One start of a program in a fresh folder named by `variable` (HOME for goldendict,
// XDG_CONFIG_HOME for ours); none when no window came.
std::optional<StartFigures> time_start(const std::vector<std::string>& argv, const std::string& variable) {
    const test::TempDir folder;
    const test::ScopedEnv private_folder(variable, folder.path().string());
    bench::MapWatch watch;
    if (!watch.open()) return std::nullopt;
    const bool describe = std::getenv("VELLUMARY_DESCRIBE_MAPS") != nullptr;
    const auto spawned = bench::MapWatch::Clock::now();
    test::ChildProcess child(argv);
    if (!child.started()) return std::nullopt;
    const auto mapped = watch.first_map(child.pid(), spawned + map_limit, describe);
    std::optional<StartFigures> figures;
    if (mapped) {
        std::this_thread::sleep_until(*mapped + settle_after_map);
        const auto rss = bench::proc_megabytes(child.pid(), "status", "VmRSS:");
        const auto pss = bench::proc_megabytes(child.pid(), "smaps_rollup", "Pss:");
        if (rss && pss) {
            figures = StartFigures{std::chrono::duration<double, std::milli>(*mapped - spawned).count(), *rss, *pss};
        }
    }
    child.stop(3s);
    return figures;
}

double minimum(std::vector<double> values) { return *std::ranges::min_element(values); }

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_FirstWindowBesideGoldendict(benchmark::State& state) {
    const std::vector<std::string> ours{VELLUMARY_PROGRAM};
    const std::vector<std::string> peer{"goldendict"};
    // One untimed start of each fills the caches (fonts, shaders) a user's earlier starts have.
    if (!time_start(ours, "XDG_CONFIG_HOME") || !time_start(peer, "HOME")) {
        state.SkipWithError("a program mapped no window");
        return;
    }
    std::vector<double> our_ms, our_rss, our_pss, peer_ms, peer_rss, peer_pss;
    for (auto _ : state) {
        const auto our_start = time_start(ours, "XDG_CONFIG_HOME");
        const auto peer_start = time_start(peer, "HOME");
        if (!our_start || !peer_start) {
            state.SkipWithError(our_start ? "goldendict mapped no window" : "the program mapped no window");
            return;
        }
        state.SetIterationTime(our_start->map_ms / 1000.0);
        our_ms.push_back(our_start->map_ms);
        our_rss.push_back(our_start->rss_mb);
        our_pss.push_back(our_start->pss_mb);
        peer_ms.push_back(peer_start->map_ms);
        peer_rss.push_back(peer_start->rss_mb);
        peer_pss.push_back(peer_start->pss_mb);
    }
    state.counters["ours_map_min_ms"] = minimum(our_ms);
    state.counters["ours_map_median_ms"] = median(our_ms);
    state.counters["goldendict_map_min_ms"] = minimum(peer_ms);
    state.counters["goldendict_map_median_ms"] = median(peer_ms);
    state.counters["map_ratio_min"] = minimum(our_ms) / minimum(peer_ms);
    state.counters["map_ratio_median"] = median(our_ms) / median(peer_ms);
    state.counters["ours_rss_mb"] = median(our_rss);
    state.counters["ours_pss_mb"] = median(our_pss);
    state.counters["goldendict_rss_mb"] = median(peer_rss);
    state.counters["goldendict_pss_mb"] = median(peer_pss);
    state.counters["rss_ratio"] = median(our_rss) / median(peer_rss);
}
BENCHMARK(BM_FirstWindowBesideGoldendict)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
