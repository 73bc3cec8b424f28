// The per-frame hot-key registration when nothing changed: no request to the hotkey thread and no
// allocation; the figures are the time per call and the blocks allocated over all calls.
#include <benchmark/benchmark.h>

#include "src/app/hotkeys/hotkey_registration.h"
#include "src/base/counting_allocator.h"

namespace vellumary {
namespace {

// Registers everything at once; counts the requests, which must stay at the first one.
class CountingLink final : public app::HotkeyLink {
public:
    [[nodiscard]] std::optional<std::vector<uint8_t>> request(std::vector<HotkeyChord> chords) override {
        ++requests;
        return std::vector<uint8_t>(chords.size(), hotkey_reply::registered);
    }
    int requests = 0;
};

void BM_RegisterHotkeysUnchanged(benchmark::State& state) {
    CountingLink link;
    app::HotkeyRegistration registration;
    app::HotkeyInputs inputs;
    inputs.chord_texts = {"Ctrl+Shift+T", "Ctrl+Shift+I", "Ctrl+Alt+F9"};
    int repaints = 0;
    const std::function<void()> repaint = [&repaints] { ++repaints; };
    app::register_hotkeys(registration, inputs, link, repaint);

    const auto before = CountingAllocator::allocations();
    for (auto _ : state) {
        app::register_hotkeys(registration, inputs, link, repaint);
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = static_cast<double>(CountingAllocator::allocations() - before);
    state.counters["requests_after_first"] = link.requests - 1;
    if (link.requests != 1 || repaints != 0) state.SkipWithError("an unchanged registration was sent again");
}
BENCHMARK(BM_RegisterHotkeysUnchanged);

}  // namespace
}  // namespace vellumary
