// The program's start and rest: the time from "main" to "first frame" of the real program, the
// CPU time and frames of an idle window over 10 s shown and hidden, and the live bytes after the
// start and after a 1 MB translation was shown and cleared.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "bench/quiet_app.h"
#include "src/app/state/app.h"
#include "src/base/counting_allocator.h"
#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/window.h"
#include "support/app_window.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// One mark's milliseconds from the program's standard error.
std::optional<double> mark_ms(const std::string& err, const std::string& name) {
    const std::regex mark("Vellumary timing: ([0-9]+) ms: " + name + "\n");
    std::smatch found;
    if (!std::regex_search(err, found, mark)) return std::nullopt;
    return std::stod(found[1]);
}

// A private data folder and the marks asked for; the GL driver's blocks left at exit are no leak
// of the program's.
struct ProgramEnvironment {
    test::TempDir home;
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
    test::ScopedEnv timing{"VELLUMARY_TIMING", "1"};
    test::ScopedEnv leaks{"ASAN_OPTIONS", "detect_leaks=0"};
};

void BM_MainToFirstFrame(benchmark::State& state) {
    const ProgramEnvironment environment;
    // The first run fills the font cache, as a user's earlier starts have.
    (void)test::run_process({VELLUMARY_PROGRAM, "--exit-after-first-frame"});
    double total_ms = 0;
    for (auto _ : state) {
        const auto run = test::run_process({VELLUMARY_PROGRAM, "--exit-after-first-frame"});
        const auto main = mark_ms(run.err, "main");
        const auto first_frame = mark_ms(run.err, "first frame");
        if (run.exit_code != 0 || !main || !first_frame) {
            state.SkipWithError(("the program gave no first frame: " + run.err).c_str());
            return;
        }
        const double ms = *first_frame - *main;
        total_ms += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["main_to_first_frame_ms"] = total_ms / static_cast<double>(state.iterations());
    state.counters["goal_ms"] = 1000;
}
BENCHMARK(BM_MainToFirstFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The App's passes, counted whether the window draws them or not.
class CountedApp : public toolkit::WindowApp {
public:
    explicit CountedApp(App& app) : app_(app) {}
    void raw_input_hook(toolkit::InputLog& input) override { app_.raw_input_hook(input); }
    void update(toolkit::Context& context) override {
        ++passes;
        app_.update(context);
    }
    [[nodiscard]] std::array<float, 4> clear_colour(const toolkit::Style& style) const override {
        return app_.clear_colour(style);
    }
    std::uint64_t passes = 0;

private:
    App& app_;
};

// The App as the window tests build it (its tray and settings writer; no hot keys, no update
// check) in a window of the private display, ended as the program ends it.
struct WindowedApp : test::WindowedApp {
    explicit WindowedApp(bool hidden) {
        auto options = test::top_left_window();
        options.hidden = hidden;
        error = open_app(options);
    }
    ~WindowedApp() {
        if (app) app->on_exit();
    }

    std::string error;
};

// What the loop spent before the wake that ended it: that wake is the benchmark's own, and its
// frame (a full redraw) is no idle cost. The CPU time counts from `lead_in` on: a GL driver's
// threads finish the frame after the loop's call returns.
struct LoopFigures {
    double cpu_seconds = 0;
    std::uint64_t passes = 0;
    std::uint64_t frames_drawn = 0;
};

// Runs the window's loop as the program does (waiting for input, wakes and deadlines) for the
// lead-in and the period; one wake at its end lets the loop see it is over.
LoopFigures run_loop_for(toolkit::Window& window, CountedApp& app, std::chrono::seconds period,
                         std::chrono::milliseconds lead_in = 0ms) {
    std::atomic<bool> over = false;
    std::atomic<double> cpu_spent = 0;
    const toolkit::Waker waker = window.waker();
    std::jthread stopper([&over, &cpu_spent, waker, period, lead_in] {
        std::this_thread::sleep_for(lead_in);
        const double at_start = cpu_seconds();
        std::this_thread::sleep_for(period);
        cpu_spent = cpu_seconds() - at_start;
        over = true;
        waker.wake();
    });
    const std::uint64_t passes_before = app.passes;
    const std::uint64_t drawn_before = window.frames_drawn();
    LoopFigures before_last_step;
    while (!over) {
        before_last_step = {0, app.passes - passes_before, window.frames_drawn() - drawn_before};
        if (!window.step(app, true)) break;
    }
    stopper.join();
    before_last_step.cpu_seconds = cpu_spent;
    return before_last_step;
}

void BM_IdleWindow(benchmark::State& state) {
    const bool hidden = state.range(0) == 1;
    WindowedApp windowed(hidden);
    if (!windowed.app) {
        state.SkipWithError(("no window: " + windowed.error).c_str());
        return;
    }
    CountedApp counted(*windowed.app);
    // The start's own frames (fonts, the first layout, the settings hand-off) are not idle ones.
    (void)run_loop_for(*windowed.window, counted, 2s);
    for (auto _ : state) {
        const LoopFigures idle = run_loop_for(*windowed.window, counted, 10s, 500ms);
        state.counters["cpu_s"] = idle.cpu_seconds;
        state.counters["passes"] = static_cast<double>(idle.passes);
        state.counters["frames_drawn"] = static_cast<double>(idle.frames_drawn);
    }
}
BENCHMARK(BM_IdleWindow)->ArgName("hidden")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LiveBytesAfterATranslation(benchmark::State& state) {
    for (auto _ : state) {
        toolkit::Headless headless({}, {800, 640});
        StartupRecord record = bench::quiet_start();
        App app(headless.context(), nullptr, std::move(record), bench::quiet_services());
        const auto pass = [&app](toolkit::Ui& ui) { app.update(ui.ctx()); };
        (void)headless.settle(pass, 20);
        const uint64_t started = CountingAllocator::live_bytes();

        {
            const std::string text = bench::megabyte_answer();
            bench::show_answer(app, text, text);
        }
        (void)headless.settle(pass, 20);
        const uint64_t shown = CountingAllocator::live_bytes();

        (void)headless.settle(
            [&app, cleared = false](toolkit::Ui& ui) mutable {
                if (!std::exchange(cleared, true)) app.dispatch(ui.ctx(), {UiMessage{UiMessage::ClearDocument{}}});
                app.update(ui.ctx());
            },
            20);
        for (int i = 0; i < 5; ++i) (void)headless.frame(pass);
        const uint64_t cleared = CountingAllocator::live_bytes();
        state.counters["start_bytes"] = static_cast<double>(started);
        state.counters["shown_bytes"] = static_cast<double>(shown);
        state.counters["cleared_bytes"] = static_cast<double>(cleared);
        state.counters["left_after_clear"] = static_cast<double>(cleared) - static_cast<double>(started);
    }
}
BENCHMARK(BM_LiveBytesAfterATranslation)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
