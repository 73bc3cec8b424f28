// The preferences screen showing the General tab, settled: the time of one whole pass (logic,
// drawing and the work after it) and the blocks it allocates.
#include <benchmark/benchmark.h>

#include "bench/quiet_app.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"

namespace vellumary {
namespace {

void BM_GeneralTabFrame(benchmark::State& state) {
    toolkit::Headless headless({}, {800, 640});
    App app(headless.context(), nullptr, bench::quiet_start(), bench::quiet_services());
    app.view_state.screen = Screen::Preferences;
    app.view_state.settings.prefs_tab = static_cast<uint8_t>(PrefsTab::General);
    bench::time_settled_frames(state, headless, app);
}
BENCHMARK(BM_GeneralTabFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
