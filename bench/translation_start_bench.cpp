// A text start of a 2,000,000-character source on a headless App: measured in one pass, and the
// UI thread gets its start back without waiting for anything; commands go to a sink that drops them.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/settings/settings_store.h"
#include "bench/quiet_app.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"

namespace {

using namespace vellumary;

constexpr std::size_t source_characters = 2'000'000;

// Prose with paragraphs and an ideograph now and then, about `source_characters` long.
std::string long_source() {
    const std::string paragraph = "The quick brown fox jumps over the lazy dog near the \u6cb3 bank.\n\n";
    std::string text;
    text.reserve(source_characters + paragraph.size());
    while (text.size() < source_characters) text += paragraph;
    return text;
}

// A headless App whose settings allow sources of `limit_kb` KiB; the settings live in a
// folder of the benchmark's own.
struct StartBench {
    explicit StartBench(uint32_t limit_kb) {
        char pattern[] = "/tmp/vellumary-start-bench-XXXXXX";
        folder = mkdtemp(pattern);
        auto store = SettingsStore::load(folder / "settings.v2.json");
        (void)store->update([&](Settings& s) { s.clipboard_max_size_kb = limit_kb; });
        StartupRecord record = bench::quiet_start();
        record.settings_bridge.emplace(SettingsBridge::start(store, store->snapshot()));
        app.emplace(headless.context(), nullptr, std::move(record), bench::quiet_services());
        auto& providers = app->view_state.settings.providers;
        providers.provider_id = "OpenAI";
        providers.rows[0].key_text = SecretString("sk-bench");
        providers.rows[0].has_api_key = true;
        app->view_state.source_text = long_source();
    }
    ~StartBench() {
        app.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void start() {
        headless.frame([&](toolkit::Ui& ui) { app->start_translation(ui.ctx(), false, false, false, false); });
    }

    std::filesystem::path folder;
    toolkit::Headless headless;
    std::optional<App> app;
};

// Over the default limit: measured, not asked about, refused by the preparation.
void BM_StartRefusedAsTooLong(benchmark::State& state) {
    StartBench bench(200);
    for (auto _ : state) bench.start();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bench.app->view_state.source_text.size()));
}
BENCHMARK(BM_StartRefusedAsTooLong)->Unit(benchmark::kMillisecond);

// Within a raised limit: measured, its calls counted, and the question shown.
void BM_StartAsksAboutALongDocument(benchmark::State& state) {
    StartBench bench(4096);
    for (auto _ : state) bench.start();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bench.app->view_state.source_text.size()));
}
BENCHMARK(BM_StartAsksAboutALongDocument)->Unit(benchmark::kMillisecond);

// Confirmed: measured, prepared in parts and handed to the engine's sink.
void BM_StartSendsAConfirmedDocument(benchmark::State& state) {
    StartBench bench(4096);
    for (auto _ : state) {
        state.PauseTiming();
        bench.app->confirmed_long_text = std::string(bench.app->view_state.source_text.substr(
            0, bench.app->view_state.source_text.find_last_not_of("\n") + 1));
        state.ResumeTiming();
        bench.start();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bench.app->view_state.source_text.size()));
}
BENCHMARK(BM_StartSendsAConfirmedDocument)->Unit(benchmark::kMillisecond);

}  // namespace
