// The history screen over 200 entries whose texts are 1 MB each, settled: one whole pass of the
// App (logic, drawing and the work after it); only the rows in view are laid out.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "bench/quiet_app.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"

namespace vellumary {
namespace {

constexpr std::size_t entry_count = 200;
constexpr std::size_t text_bytes = 1 << 20;

void BM_HistoryFrame(benchmark::State& state) {
    toolkit::Headless headless({}, {800, 640});
    App app(headless.context(), nullptr, bench::quiet_start(), bench::quiet_services());
    app.view_state.screen = Screen::History;
    HistoryView& history = app.view_state.history;
    for (std::size_t i = 0; i < entry_count; ++i) {
        HistoryEntry entry;
        entry.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        entry.timestamp_utc = UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 1) + std::chrono::minutes(i)};
        entry.provider = "OpenAI";
        entry.detected_language = "en";
        entry.target_language = "de";
        entry.source_text = std::string(text_bytes, static_cast<char>('a' + i % 26));
        entry.translated_text = std::string(text_bytes, static_cast<char>('A' + i % 26));
        history.entries.push_back(std::move(entry));
    }
    app::history_matches(history);
    bench::time_settled_frames(state, headless, app);
    state.counters["entries"] = static_cast<double>(history.entries.size());
}
BENCHMARK(BM_HistoryFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
