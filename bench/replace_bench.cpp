// The in-place replacement under the test display: from the start of replace::run to the moment
// the X client holds the pasted translation, with real XTest chords, the real clipboard and a real
// engine against a loopback provider. The figure leaves out the provider's own answer time and
// every fixed pause (the copy polls, the chord steps, the 20 ms translation polls, the settle
// pause): what remains is the program's own work. Needs a display (scripts/bench gives one).
#include "raw_server.h"
#include "src/app/hotkeys/replace.h"
#include "src/platform/clipboard.h"
#include "support/selection_client.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace vellumary;
using bench::Clock;

std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

std::string openai_event(std::string_view text, std::string_view finish = "null") {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":{}}}]}}\n\n",
                       text, finish);
}

// Sleeps a quarter of each pause (X still gets real time to settle) and keeps every interval, so
// that the pauses before a moment can be taken out of the figure.
class MeasuredSleeper final : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration) override {
        const auto from = Clock::now();
        std::this_thread::sleep_for(duration / 4);
        const auto to = Clock::now();
        std::lock_guard lock(mutex_);
        naps_.emplace_back(from, to);
    }
    // The time slept between `from` and `to`.
    [[nodiscard]] Clock::duration slept(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        Clock::duration total{};
        for (const auto& [a, b] : naps_) {
            const auto start = std::max(a, from);
            const auto end = std::min(b, to);
            if (end > start) total += end - start;
        }
        return total;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        naps_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> naps_;
};

std::unique_ptr<Engine> engine_on(net::Runtime& runtime, HttpClient& client) {
    EngineSeams seams([&runtime]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
        return std::ref(runtime);
    }, {});
    seams.client = [&client]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
        return std::ref(client);
    };
    return std::make_unique<Engine>(std::make_shared<EventQueue>([](const AppEvent&) {}), nullptr, std::move(seams));
}

void ReplaceToPastedText(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run it inside tests/with-desktop (scripts/bench does)");
        return;
    }
    bench::RawServer server(chunk(openai_event("Bonjour le monde", "\"stop\"")) + chunk("data: [DONE]\n\n"));
    const std::string base = fmt::format("http://127.0.0.1:{}", server.port());
    net::Runtime& runtime = net::build_runtime()->get();
    auto client = std::move(*client::build(runtime, {}));
    MeasuredSleeper sleeper;
    auto gate = std::make_shared<ReplaceGate>();
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    double total_ms = 0;
    double pauses_ms = 0;
    double provider_ms = 0;
    for (auto _ : state) {
        (void)clipboard::write_text("the user's own clipboard");
        test::SelectionClient editor("Say: ", "hello world", ".");
        if (!editor.wait_until_focused()) {
            state.SkipWithError("the X client did not get the focus");
            break;
        }
        auto context = std::make_unique<engine_translation::Context>();
        context->provider = *catalog::find("Ollama");
        context->settings.ollama_server_url = base;
        context->settings.providers["Ollama"].model = "model-1";
        context->engine = engine_on(runtime, *client);
        context->wait = [&sleeper](std::chrono::milliseconds d) { sleeper.sleep(d); };
        auto held = std::make_shared<std::unique_ptr<engine_translation::Context>>(std::move(context));
        ReplaceJob job{[&sleeper, held] {
                           return replace::desktop_platform(replace::engine_translator(std::move(*held)), sleeper);
                       },
                       gate, events, 204'800};
        sleeper.clear();
        const auto start = Clock::now();
        replace::run(std::move(job));
        for (int i = 0; i < 500 && editor.pastes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (editor.pastes() != 1 || editor.text() != "Say: Bonjour le monde.") {
            state.SkipWithError("the translation was not pasted");
            break;
        }
        const auto pasted = editor.pasted_at();
        const auto pauses = sleeper.slept(start, pasted);
        const auto provider = server.answer_time();
        const auto own = (pasted - start) - pauses - provider;
        state.SetIterationTime(std::chrono::duration<double>(own).count());
        total_ms += std::chrono::duration<double, std::milli>(pasted - start).count();
        pauses_ms += std::chrono::duration<double, std::milli>(pauses).count();
        provider_ms += std::chrono::duration<double, std::milli>(provider).count();
    }
    const auto runs = static_cast<double>(state.iterations());
    if (runs > 0) {
        state.counters["start_to_paste_ms"] = total_ms / runs;
        state.counters["pauses_ms"] = pauses_ms / runs;
        state.counters["provider_ms"] = provider_ms / runs;
    }
}
BENCHMARK(ReplaceToPastedText)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
