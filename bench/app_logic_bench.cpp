// The App's frame logic when nothing happened (the figures are the time per call and the blocks
// allocated over all calls, which must stay at none), and a streamed answer applied piece by
// piece: 1,000 and 10,000 pieces of 100 bytes, whose time per piece stays the same when the
// answer grows, so the whole costs time linear in the pieces.
#include <benchmark/benchmark.h>

#include "bench/quiet_app.h"
#include "bench/texts.h"
#include "src/app/state/app.h"
#include "src/app/state/default_view.h"
#include "src/base/counting_allocator.h"
#include "src/display/toolkit/headless.h"

namespace vellumary {
namespace {

struct HeadlessApp {
    HeadlessApp() {
        StartupRecord record = bench::quiet_start();
        app.emplace(headless.context(), nullptr, std::move(record), bench::quiet_services());
        headless.settle([](toolkit::Ui&) {});
    }
    toolkit::Headless headless;
    std::optional<App> app;
};

void BM_LogicWithNothingPending(benchmark::State& state) {
    HeadlessApp h;
    toolkit::Context& context = h.headless.context();
    context.begin_frame({});
    h.app->logic(context);
    const auto before = CountingAllocator::allocations();
    for (auto _ : state) {
        h.app->logic(context);
        benchmark::ClobberMemory();
    }
    const auto allocations = CountingAllocator::allocations() - before;
    (void)context.end_frame();
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("the frame logic allocated with nothing pending");
}
BENCHMARK(BM_LogicWithNothingPending);

// Lines of about 80 characters, cut into pieces of `piece` bytes (the engine's pieces are whole
// characters; these are all ASCII).
std::string answer_text(std::size_t bytes) {
    return bench::repeated_to("The answer arrives piece by piece, and each of its lines is shown as it lands.\n", bytes);
}

void BM_StreamedAnswerPieceByPiece(benchmark::State& state) {
    constexpr std::size_t piece = 100;
    const auto pieces = static_cast<std::size_t>(state.range(0));
    const std::string text = answer_text(pieces * piece);
    HeadlessApp h;
    App& app = *h.app;
    toolkit::Context& context = h.headless.context();
    auto live = std::make_shared<LiveJob>();
    app.live_job = live;
    for (auto _ : state) {
        state.PauseTiming();
        app.reset_result();
        App::TextJob job;
        job.job_id = 1;
        app.text_job = std::move(job);
        {
            std::lock_guard lock(live->mutex);
            live->begin(1);
            live->live_text.reserve(text.size());
        }
        state.ResumeTiming();
        for (std::size_t at = 0; at < text.size(); at += piece) {
            {
                std::lock_guard lock(live->mutex);
                live->live_text.append(text, at, piece);
            }
            app.on_event(context, AppEvent::JobProgress{1});
        }
        benchmark::DoNotOptimize(app.view_state.result_paragraphs.size());
    }
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["per_piece"] = benchmark::Counter(static_cast<double>(pieces),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StreamedAnswerPieceByPiece)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
