// What the window's drawing costs where a user meets it: the App in a real window of the private
// display, drawn as the program draws there (the toolkit's rasteriser), its loop waiting for
// input, wakes and deadlines as the program's does. The CPU time of the whole process for a key
// typed into a 100 KB source (xdotool types ten), and for an answer streamed at 40 KB/s for 24 s;
// with the frames the loop ran and the frames it drew.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/texts.h"
#include "core/engine/live_job.h"
#include "src/app/state/app.h"
#include "support/app_window.h"
#include "support/process.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Prose of about 80 characters a line, `bytes` long.
std::string prose(std::size_t bytes) {
    return bench::repeated_to("Each line of this long source text wraps in the editor as a person's own would.\n", bytes);
}

// The App as the window tests build it, in an 800 × 640 window at the top left.
struct DrawnApp : test::WindowedApp {
    DrawnApp() { error = open_app(test::top_left_window()); }
    ~DrawnApp() {
        if (app) app->on_exit();
    }
    // Runs the loop as the program does until `done` holds (checked after each frame).
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            if (!window->step(*app, true)) return;
        }
    }
    // Runs the loop for `period`; a wake at its end lets the loop see it is over.
    void run_for(std::chrono::milliseconds period) {
        std::atomic<bool> over = false;
        std::jthread stopper([&over, period, waker = window->waker()] {
            std::this_thread::sleep_for(period);
            over = true;
            waker.wake();
        });
        run_until([&] { return over.load(); });
    }
    std::string error;
};

struct Spent {
    double cpu_seconds = 0;
    std::uint64_t frames = 0;
    std::uint64_t presented = 0;
};

// The CPU time and frames of the loop while `work` runs beside it, and for `after` more.
Spent spent_while(DrawnApp& drawn, const std::function<void()>& work, std::chrono::milliseconds after) {
    const std::uint64_t frames = drawn.window->frames_drawn(), presented = drawn.window->frames_presented();
    const double cpu = cpu_seconds();
    std::atomic<bool> finished = false;
    std::jthread worker([&] {
        work();
        finished = true;
        drawn.window->waker().wake();
    });
    drawn.run_until([&] { return finished.load(); });
    drawn.run_for(after);
    return {cpu_seconds() - cpu, drawn.window->frames_drawn() - frames, drawn.window->frames_presented() - presented};
}

void BM_KeyTypedIntoALargeSource(benchmark::State& state) {
    constexpr int keys = 10;
    DrawnApp drawn;
    if (!drawn.app) {
        state.SkipWithError(("no window: " + drawn.error).c_str());
        return;
    }
    // The key's own cost: no translation starts after the typing pauses.
    drawn.app->view_state.settings.general.translate_while_typing = false;
    drawn.app->view_state.source_text = prose(100'000);
    drawn.window->context().request_repaint();
    drawn.run_for(2s);
    const std::string id = std::to_string(drawn.window->native_id());
    (void)test::run_process({"xdotool", "windowfocus", "--sync", id});
    (void)test::run_process({"xdotool", "mousemove", "--window", id, "200", "450", "click", "1"});
    drawn.run_for(1s);
    for (auto _ : state) {
        const std::size_t before = drawn.app->view_state.source_text.size();
        const Spent spent = spent_while(
            drawn, [] { (void)test::run_process({"xdotool", "type", "--delay", "150", "abcdefghij"}); }, 500ms);
        if (drawn.app->view_state.source_text.size() != before + keys) state.SkipWithError("the keys did not land");
        state.counters["cpu_ms_per_key"] = spent.cpu_seconds * 1000.0 / keys;
        state.counters["frames_per_key"] = static_cast<double>(spent.frames) / keys;
        state.counters["drawn_per_key"] = static_cast<double>(spent.presented) / keys;
        state.counters["aim_ms"] = 10;
    }
}
BENCHMARK(BM_KeyTypedIntoALargeSource)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AnswerStreamedAt40KBaSecond(benchmark::State& state) {
    constexpr auto period = 24s;
    constexpr auto every = 2ms;
    constexpr std::size_t piece = 80;  // 40 KB/s
    DrawnApp drawn;
    if (!drawn.app) {
        state.SkipWithError(("no window: " + drawn.error).c_str());
        return;
    }
    App& app = *drawn.app;
    drawn.run_for(2s);
    const std::string text = prose(period / every * piece);
    for (auto _ : state) {
        // A job of the App whose live record the stream writes, as the engine's workers do.
        auto live = std::make_shared<LiveJob>();
        app.live_job = live;
        app.reset_result();
        App::TextJob job;
        job.job_id = 1;
        app.text_job = std::move(job);
        {
            std::lock_guard lock(live->mutex);
            live->begin(1);
        }
        const auto stream = [&] {
            auto at = std::chrono::steady_clock::now();
            for (std::size_t offset = 0; offset < text.size(); offset += piece) {
                {
                    std::lock_guard lock(live->mutex);
                    live->live_text.append(text, offset, piece);
                }
                drawn.queue->post(AppEvent{AppEvent::JobProgress{1}});
                at += every;
                std::this_thread::sleep_until(at);
            }
        };
        const Spent spent = spent_while(drawn, stream, 0ms);
        if (app.view_state.result_paragraphs.empty()) state.SkipWithError("the answer was not shown");
        state.counters["shown_paragraphs"] = static_cast<double>(app.view_state.result_paragraphs.size());
        state.counters["cpu_s"] = spent.cpu_seconds;
        state.counters["frames"] = static_cast<double>(spent.frames);
        state.counters["frames_per_s"] = static_cast<double>(spent.frames) / std::chrono::duration<double>(period).count();
        state.counters["drawn"] = static_cast<double>(spent.presented);
        state.counters["aim_cpu_s"] = 3;
    }
}
BENCHMARK(BM_AnswerStreamedAt40KBaSecond)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vellumary
