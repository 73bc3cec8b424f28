// The former version's import: a settings file at its 16 MiB limit converted (aim: under 1 s,
// with the allocations and the live bytes it leaves reported), and a key file of 1,000 key
// members carried into a keyring in memory.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/legacy/legacy.h"
#include "core/legacy/legacy_secrets.h"
#include "src/base/counting_allocator.h"
#include "support/fake_envelope.h"
#include "support/fake_keyring.h"
#include "support/temp_dir.h"

namespace {

using vellumary::CountingAllocator;

// A former settings file of glossary pairs and providers that fills the cap to the last bytes.
std::string former_file_at_the_cap() {
    std::string text = R"({"defaultTargetLanguage":"de","windowX":"NaN","providers":{)";
    for (int i = 0; i < 1'000; ++i) text += fmt::format(R"({}"P{}":{{"model":"m{}","hasApiKey":true}})", i ? "," : "", i, i);
    text += R"(},"glossaryEntries":[)";
    const std::size_t end_size = 2;
    // The loop stops while a whole pair and the closing "]}" still fit. A pair with its comma
    // takes 65 bytes plus its number twice, so 77 with six digits, within the 80 allowed. If a
    // pair could outgrow that, the unsigned subtraction below might wrap.
    for (int i = 0; text.size() + 80 + end_size < vellumary::legacy::max_former_settings_bytes; ++i) {
        text += fmt::format(R"({}{{"sourceTerm":"source term {}","targetTerm":"Zielbegriff \u00e9 {}"}})", i ? "," : "", i, i);
    }
    text += "]}";
    // JSON allows blanks after the last bracket, so they bring the file to exactly the limit
    // without changing its content.
    text.append(vellumary::legacy::max_former_settings_bytes - text.size(), ' ');
    return text;
}

void BM_FormerSettingsAtTheCap(benchmark::State& state) {
    const std::string text = former_file_at_the_cap();
    uint64_t allocations = 0;
    uint64_t live_after = 0;
    uint64_t live_peak_result = 0;
    for (auto _ : state) {
        const uint64_t live_before = CountingAllocator::live_bytes();
        const uint64_t allocations_before = CountingAllocator::allocations();
        {
            auto settings = vellumary::legacy::import_settings(text);
            // Both counters are read while the settings are alive and before the error check, so
            // they show what the import allocated and what its result holds. Each round overwrites
            // them, and the last one is reported.
            allocations = CountingAllocator::allocations() - allocations_before;
            live_peak_result = CountingAllocator::live_bytes() - live_before;
            if (!settings) state.SkipWithError(settings.error().text().c_str());
            benchmark::DoNotOptimize(settings);
        }
        // Read after the block has destroyed the settings, so it shows what stays live without
        // them.
        live_after = CountingAllocator::live_bytes() - live_before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["live_bytes_of_result"] = static_cast<double>(live_peak_result);
    state.counters["live_bytes_after"] = static_cast<double>(live_after);
}
BENCHMARK(BM_FormerSettingsAtTheCap)->Unit(benchmark::kMillisecond);

// The key file is written once and read in each round, so the benchmark relies on the import
// leaving it in place.
void BM_FormerKeysIntoAKeyringInMemory(benchmark::State& state) {
    vellumary::test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> keys;
    for (int i = 0; i < 1'000; ++i) keys.emplace_back(fmt::format("P{:04}", i), fmt::format("k{:04}", i));
    const std::string file = vellumary::test::key_file(keys);
    vellumary::test::write_file(dir / "secure.dat", file);
    const vellumary::test::FakeEnvelope envelope;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets an empty keyring and new settings, built while the clock is stopped;
        // otherwise later rounds would meet the keys of the earlier ones.
        vellumary::KeyStore store{std::make_shared<vellumary::test::FakeKeyring>()};
        auto settings = vellumary::SettingsStore::without_file();
        state.ResumeTiming();
        const auto outcome = vellumary::legacy_secrets::import(store, *settings, dir / "secure.dat", envelope);
        if (!std::holds_alternative<vellumary::KeyImportOutcome::Imported>(outcome.value)) {
            state.SkipWithError("the keys were not imported");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_FormerKeysIntoAKeyringInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
