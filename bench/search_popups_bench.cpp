// The search popups: the matcher over 500 model rows with a three-word query, the folding of a
// megabyte, and whole frames of the main screen with the command palette or the model picker open
// (time and blocks allocated per frame).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/quiet_app.h"
#include "core/picker/matcher.h"
#include "core/picker/normalize.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"

namespace vellumary {
namespace {

// A position in settings.providers.rows, used by BM_ModelPickerFrame500Models; if the order of the
// rows changes, this must follow.
constexpr std::size_t openrouter = 6;

// Spreads the ids over 23 vendors and ends every seventh, from 0 on, in -instruct, so that a query
// can hit some and miss others: 70 gives vendor-1/Modèle-70-instruct (70 % 23 is 1, 70 % 7 is 0),
// 71 gives vendor-2/Modèle-71-chat.
std::vector<std::string> model_ids(std::size_t count) {
    std::vector<std::string> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back("vendor-" + std::to_string(i % 23) + "/Modèle-" + std::to_string(i) + (i % 7 == 0 ? "-instruct" : "-chat"));
    }
    return ids;
}

void BM_FilterAndRank500Rows(benchmark::State& state) {
    const std::vector<std::string> ids = model_ids(500);
    std::vector<picker::PickerCandidate> candidates;
    for (std::size_t i = 0; i < ids.size(); ++i) candidates.push_back({"OpenRouter", "OpenRouter", ids[i], i == 250});
    std::size_t found = 0;
    for (auto _ : state) {
        // The query spells modele without the accent the ids carry, so a row can match on that
        // word only if accents are folded.
        found = picker::filter_and_rank(candidates, "vendor-1 modele instruct").size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FilterAndRank500Rows)->Unit(benchmark::kMicrosecond);

void BM_NormalizeMegabyte(benchmark::State& state) {
    // Filled by bytes, not letters; the last phrase may run a little past 1 MiB, so the rate below
    // is taken from the real size.
    std::string text;
    while (text.size() < (1u << 20)) text += "Straße Ærø İzmir Děčín ÅNGSTRÖM gpt-4o-MINI ";
    for (auto _ : state) benchmark::DoNotOptimize(picker::normalize(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeMegabyte)->Unit(benchmark::kMillisecond);

void BM_PaletteFrame(benchmark::State& state) {
    // Declared before the app and so destroyed after it: the context handed to the app outlives
    // it.
    toolkit::Headless headless({}, {800, 640});
    App app(headless.context(), nullptr, bench::quiet_start(), bench::quiet_services());
    PaletteState& palette = app.view_state.palette;
    palette.open = true;
    palette.focus_search = true;
    bench::time_settled_frames(state, headless, app);
}
BENCHMARK(BM_PaletteFrame)->Unit(benchmark::kMillisecond);

void BM_ModelPickerFrame500Models(benchmark::State& state) {
    toolkit::Headless headless({}, {800, 640});
    App app(headless.context(), nullptr, bench::quiet_start(), bench::quiet_services());
    ProviderRow& row = app.view_state.settings.providers.rows[openrouter];
    // Key, models and list state are set together by hand, so the picker has its 500 models before
    // the first frame.
    row.has_api_key = true;
    row.models = model_ids(500);
    row.model_list = ModelListState::Loaded{};
    ModelPickerState& picker = app.view_state.model_picker;
    picker.open = true;
    picker.focus_search = true;
    bench::time_settled_frames(state, headless, app);
}
BENCHMARK(BM_ModelPickerFrame500Models)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
