// The engine's text job on a loopback server: from the server's first body byte to the first
// JobProgress (compare with FirstBytesFromARawSocket and FirstEventThroughTheClient of the
// first-event benchmark, run in the same binary), and a large streamed answer, whose live bytes
// (counted by the program's allocator) and time are reported per answer byte and per piece.
#include "core/engine/engine.h"
#include "raw_server.h"
#include "src/base/counting_allocator.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace vellumary;
using bench::Clock;
using bench::RawServer;

std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

std::string openai_event(std::string_view text, std::string_view finish = "null") {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":{}}}]}}\n\n",
                       text, finish);
}

// `pieces` events whose texts add up to `bytes`, then the end marker; one chunk per event.
std::string answer_body(std::size_t bytes, std::size_t pieces) {
    std::string body;
    const std::size_t each = std::max<std::size_t>(1, bytes / pieces);
    const std::string text(each, 'a');
    for (std::size_t i = 0; i < pieces; ++i) body += chunk(openai_event(text, i + 1 == pieces ? "\"stop\"" : "null"));
    body += chunk("data: [DONE]\n\n");
    return body;
}

// An engine on the process's run time with a client of its own; events are watched as they come.
class BenchEngine {
public:
    explicit BenchEngine(int port) : base_(fmt::format("http://127.0.0.1:{}", port)) {
        runtime_ = &net::build_runtime()->get();
        client_ = std::move(*client::build(*runtime_, {}));
        events_ = std::make_shared<EventQueue>([this](const AppEvent& e) { on_event(e); });
        EngineSeams seams(
            [this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> { return std::ref(*runtime_); },
            {});
        seams.client = [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> { return std::ref(*client_); };
        engine_.emplace(events_, nullptr, std::move(seams));
        live_ = engine_->live_job();
    }
    ~BenchEngine() {
        engine_.reset();
        // Every job lets go of the record before the client goes.
        while (live_.use_count() > 1) std::this_thread::yield();
    }

    struct Run {
        Clock::time_point first_progress{};
        uint64_t peak_live_bytes = 0;
        bool done = false;
    };

    Run translate(uint64_t job) {
        // As the window does each frame: a queue left full makes every post search it.
        (void)events_->drain();
        {
            std::lock_guard lock(mutex_);
            run_ = Run{};
            job_ = job;
            start_bytes_ = CountingAllocator::live_bytes();
            ended_ = false;
        }
        auto request = std::make_unique<TranslationRequest>();
        request->provider = *catalog::find("OpenAI");
        request->provider.base = BaseUrl{BaseUrl::Kind::Fixed, base_};
        request->ollama_server_url = base_;
        request->chat.messages = {{ChatRole::User, "Hello"}};
        request->chat.model = "m";
        request->parts = {DocumentPart{"Hello", ""}};
        request->api_key = SecretString(std::string_view("sk-bench"));
        request->job_id = job;
        engine_->send(EngineCommand::TranslateText{std::move(request)});
        std::unique_lock lock(mutex_);
        ended_cv_.wait(lock, [this] { return ended_; });
        return run_;
    }

private:
    void on_event(const AppEvent& e) {
        const auto now = Clock::now();
        const uint64_t live = CountingAllocator::live_bytes();
        std::lock_guard lock(mutex_);
        if (const auto* p = e.get_if<AppEvent::JobProgress>(); p != nullptr && p->job_id == job_) {
            if (run_.first_progress == Clock::time_point{}) run_.first_progress = now;
            if (live > start_bytes_) run_.peak_live_bytes = std::max(run_.peak_live_bytes, live - start_bytes_);
        }
        const auto* done = e.get_if<AppEvent::JobDone>();
        const auto* failed = e.get_if<AppEvent::JobFailed>();
        if ((done != nullptr && done->job_id == job_) || (failed != nullptr && failed->job_id == job_)) {
            run_.done = done != nullptr;
            ended_ = true;
            ended_cv_.notify_all();
        }
    }

    std::string base_;
    net::Runtime* runtime_ = nullptr;
    std::unique_ptr<HttpClient> client_;
    std::shared_ptr<EventQueue> events_;
    std::optional<Engine> engine_;
    std::shared_ptr<LiveJob> live_;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    Run run_;
    uint64_t job_ = 0;
    uint64_t start_bytes_ = 0;
    bool ended_ = false;
};

void FirstByteToJobProgress(benchmark::State& state) {
    RawServer server(chunk(openai_event("Hi", "\"stop\"")) + chunk("data: [DONE]\n\n"));
    BenchEngine engine(server.port());
    uint64_t job = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto run = engine.translate(++job);
        if (!run.done || run.first_progress == Clock::time_point{}) {
            state.SkipWithError("the job did not end with an answer");
            break;
        }
        const std::chrono::duration<double> took = run.first_progress - server.first_byte();
        micros.push_back(took.count() * 1e6);
        state.SetIterationTime(took.count());
    }
    // The mean above counts the machine's rare stalls; the median is the usual wait.
    if (micros.empty()) return;
    std::ranges::nth_element(micros, micros.begin() + micros.size() / 2);
    state.counters["median_us"] = micros[micros.size() / 2];
}
BENCHMARK(FirstByteToJobProgress)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Arguments: answer bytes, pieces. Memory: the peak live bytes while streaming per answer byte
// (linear: about constant across sizes). Time: per piece (linear: about constant across counts).
void LargeStreamedAnswer(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const auto pieces = static_cast<std::size_t>(state.range(1));
    RawServer server(answer_body(bytes, pieces));
    BenchEngine engine(server.port());
    uint64_t job = 0;
    uint64_t peak = 0;
    for (auto _ : state) {
        const auto run = engine.translate(++job);
        if (!run.done) {
            state.SkipWithError("the job did not end with an answer");
            break;
        }
        peak = std::max(peak, run.peak_live_bytes);
    }
    state.counters["peak_bytes_per_answer_byte"] = static_cast<double>(peak) / static_cast<double>(bytes);
    state.counters["time_per_piece"] =
        benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(LargeStreamedAnswer)
    ->Args({256 << 10, 4096})
    ->Args({1 << 20, 4096})
    ->Args({1 << 20, 16384})
    ->Args({1 << 20, 65536})
    ->Args({1 << 20, 16})  // 64 KiB pieces
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
