/*
 * Times how long a well-filled settings record takes to load from a file, to save, and to be
 * turned into bytes and back in memory. All the benchmarks start from full_settings, so the file
 * work shows as the gap between a load or save and its in-memory counterpart. Those that touch the
 * disk use a Folder of their own, removed with its contents when the benchmark function returns.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings/settings_store.h"

namespace {

namespace fs = std::filesystem;
using vellumary::Settings;
using vellumary::SettingsStore;

// A record with every member in use: all nine providers, a long glossary, both speech choices.
Settings full_settings() {
    Settings settings;
    for (const char* id : {"OpenAI", "Claude", "Gemini", "Grok", "Ollama", "OllamaCloud", "OpenRouter", "HuggingFace",
                           "OpenAICompatible"}) {
        settings.providers[id] = {std::string(id) + "-model", true, true, "https://example.test/v1", "https://example.test"};
    }
    for (int i = 0; i < 100; ++i) {
        settings.glossary_entries.push_back({"term " + std::to_string(i), "Begriff \xE2\x80\x94 " + std::to_string(i)});
    }
    settings.window_x = 120.5;
    settings.window_y = 80.0;
    settings.update_prompt_last_shown_on = std::chrono::year_month_day(std::chrono::year(2025), std::chrono::May,
                                                                       std::chrono::day(4));
    settings.legacy_secrets_imported = true;
    settings.legacy_secrets_skip = {"Claude", "OpenAI"};
    settings.preconnect = false;
    settings.speech.tts.voice = "alloy";
    return settings;
}

struct Folder {
    Folder() {
        std::string name = (fs::temp_directory_path() / "vellumary-bench.XXXXXX").string();
        // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
        // writable buffer.
        path = ::mkdtemp(name.data());
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

void BM_SettingsLoad(benchmark::State& state) {
    Folder folder;
    const fs::path file = folder.path / "settings.v2.json";
    const std::string bytes = Settings::serialize(full_settings());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    // Closing flushes the buffered bytes; without it the file could still be short or empty when
    // load reads it.
    std::fclose(out);
    for (auto _ : state) benchmark::DoNotOptimize(SettingsStore::load(file));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

// Wall time is mostly the two flushes to the disk (file, then folder) of the atomic replace.
void BM_SettingsSave(benchmark::State& state) {
    Folder folder;
    // Declared after the folder, so the store is destroyed first, while its directory still
    // exists.
    auto store = SettingsStore::carried_over(folder.path / "settings.v2.json", full_settings());
    bool flag = false;
    for (auto _ : state) {
        // The flag goes true, false, true, so each save differs from the one before it.
        flag = !flag;
        auto saved = store->update([&](Settings& settings) { settings.auto_start_with_os = flag; });
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);

// The part of a save that is not file work.
void BM_SettingsSerialize(benchmark::State& state) {
    const Settings settings = full_settings();
    for (auto _ : state) benchmark::DoNotOptimize(Settings::serialize(settings));
}
BENCHMARK(BM_SettingsSerialize)->Unit(benchmark::kMicrosecond);

void BM_SettingsDeserialize(benchmark::State& state) {
    // The same bytes BM_SettingsLoad puts in its file, made once outside the timed loop.
    const std::string bytes = Settings::serialize(full_settings());
    for (auto _ : state) benchmark::DoNotOptimize(Settings::deserialize(bytes));
}
BENCHMARK(BM_SettingsDeserialize)->Unit(benchmark::kMicrosecond);

}  // namespace
