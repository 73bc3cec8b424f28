// The preferences screen showing the Providers tab with one card listing 50,000 models, settled:
// the time of one whole pass (logic, drawing and the work after it) and the blocks it allocates.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/quiet_app.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"

namespace vellumary {
namespace {

constexpr std::size_t openrouter = 6;
constexpr std::size_t listed_models = 50'000;

void BM_ProvidersTabFrame(benchmark::State& state) {
    toolkit::Headless headless({}, {800, 640});
    App app(headless.context(), nullptr, bench::quiet_start(), bench::quiet_services());
    app.view_state.screen = Screen::Preferences;
    app.view_state.settings.prefs_tab = static_cast<uint8_t>(PrefsTab::Providers);
    // The stored keys were asked for already, so that no key-store worker starts.
    app.view_state.settings.keys_requested = true;
    ProviderRow& row = app.view_state.settings.providers.rows[openrouter];
    row.models.reserve(listed_models);
    for (std::size_t i = 0; i < listed_models; ++i) row.models.push_back("vendor-" + std::to_string(i % 97) + "/model-" + std::to_string(i));
    row.model_list = ModelListState::Loaded{};
    // Chosen near the end, so that finding the selected row walks nearly the whole list.
    row.model = row.models[listed_models - 2];
    bench::time_settled_frames(state, headless, app);
}
BENCHMARK(BM_ProvidersTabFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
