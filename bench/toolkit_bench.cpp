// The GUI toolkit: idle cost of a waiting window, a full window of text, and the first frame.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <thread>

#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/text.h"
#include "src/display/toolkit/ui.h"
#include "src/display/toolkit/window.h"
#include "src/display/widgets/palette.h"

namespace vellumary {
namespace {

using toolkit::FontId;
using toolkit::Rgba;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

constexpr const char* paragraph =
    "The translation streams into the window as it arrives. Перевод появляется по мере поступления. "
    "Η μετάφραση εμφανίζεται καθώς φτάνει. 翻訳は届くたびに表示されます。";

class TextApp : public toolkit::WindowApp {
public:
    void update(toolkit::Context& ctx) override {
        toolkit::Ui ui = ctx.root();
        toolkit::Painter painter = ui.painter();
        const float width = ctx.screen_rect().width() - 40;
        float y = 20;
        while (y < ctx.screen_rect().height()) {
            auto g = toolkit::layout(ctx.fonts(), toolkit::LayoutJob::simple(paragraph, FontId{"proportional", 15}, Rgba::white(), width));
            painter.galley({20, y}, g, Rgba::black());
            y += g->size().y + 8;
        }
    }
};

class IdleApp : public toolkit::WindowApp {
public:
    void update(toolkit::Context& ctx) override { (void)ctx.root(); }
};

std::unique_ptr<toolkit::Window> open_window(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run inside tests/with-desktop)");
        return nullptr;
    }
    toolkit::WindowOptions options;
    options.width = 1280;
    options.height = 800;
    auto w = toolkit::Window::open(options);
    if (!w) {
        state.SkipWithError(w.error().c_str());
        return nullptr;
    }
    widgets::install_fonts((*w)->context().fonts());
    widgets::install_styles((*w)->context());
    return std::move(*w);
}

template <class App>
void settle(toolkit::Window& window, App& app) {
    for (int i = 0; i < 20 && !(window.frames_drawn() > 0 && window.idle()); ++i) window.step(app, false);
}

// With nothing animating the loop sleeps until woken: the UI thread's CPU time per idle second
// and the frames drawn per wake show it (expect about 0 ms and exactly 1 frame).
void BM_IdleWindowSleepsUntilWoken(benchmark::State& state) {
    auto window = open_window(state);
    if (!window) return;
    IdleApp app;
    settle(*window, app);
    double cpu = 0, wall = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        const auto before_frames = window->frames_drawn();
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::thread waker([w = window->waker()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            w.wake();
        });
        window->step(app, true);
        waker.join();
        cpu += thread_cpu_seconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += window->frames_drawn() - before_frames;
    }
    state.counters["cpu_ms_per_idle_s"] = cpu / wall * 1000.0;
    state.counters["frames_per_wake"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleWindowSleepsUntilWoken)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FrameOfAFullWindowOfText(benchmark::State& state) {
    auto window = open_window(state);
    if (!window) return;
    TextApp app;
    settle(*window, app);
    for (auto _ : state) window->step(app, false);
}
BENCHMARK(BM_FrameOfAFullWindowOfText)->Unit(benchmark::kMillisecond);

// The first frame of a fresh context: the embedded fonts baked at every text style's size, then
// the characters of the window's texts, system fallback fonts included.
void BM_FirstFrameWithFontBaking(benchmark::State& state) {
    for (auto _ : state) {
        toolkit::Headless headless({}, {1280, 800});
        widgets::install_fonts(headless.context().fonts());
        TextApp app;
        headless.settle([&](toolkit::Ui& ui) { app.update(ui.ctx()); });
    }
}
BENCHMARK(BM_FirstFrameWithFontBaking)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vellumary
