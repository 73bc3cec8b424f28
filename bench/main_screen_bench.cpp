// The main screen's frame with a 200 KB translation shown, at the default window size and at a
// full-HD one: the time of one whole pass (logic, drawing and the work after it) once settled.
#include <benchmark/benchmark.h>

#include "bench/quiet_app.h"
#include "bench/texts.h"
#include "src/app/state/app.h"
#include "src/app/state/default_view.h"
#include "src/display/toolkit/headless.h"

namespace vellumary {
namespace {

std::string translation(std::size_t bytes) {
    return bench::repeated_to("Each line of the translation is laid out once and drawn from its cache afterwards.\n", bytes);
}

void BM_MainScreenFrame(benchmark::State& state) {
    const toolkit::Vec2 size{static_cast<float>(state.range(0)), static_cast<float>(state.range(1))};
    toolkit::Headless headless({}, size);
    StartupRecord record = bench::quiet_start();
    App app(headless.context(), nullptr, std::move(record), bench::quiet_services());
    const std::string text = translation(200 * 1024);
    app.view_state.result_full_text = text;
    app.view_state.result_paragraphs = {text};
    app.view_state.result.job_state = JobState::Done;
    bench::time_settled_frames(state, headless, app);
}
BENCHMARK(BM_MainScreenFrame)->Args({800, 640})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
