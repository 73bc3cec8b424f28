// Shaped text of many scripts: a window full of it drawn again (glyphs from the atlas, nothing laid
// out), the first layout of a long mixed paragraph, and the glyph atlas's memory after the window.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "src/base/counting_allocator.h"
#include "src/display/toolkit/glyph_atlas.h"
#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/text.h"
#include "src/display/widgets/palette.h"

namespace {

using namespace vellumary;

// Drawing and layout are measured apart, on text repeated from one sample string. The window
// fixture lays out its paragraphs once and settles, so the steady-frame benchmark only paints
// galleys it already holds, then reads the allocation count and the atlas figures. The layout
// benchmark paints nothing and lays out one long text again in each iteration.
constexpr toolkit::Vec2 window{800, 640};
// Mixes right-to-left Arabic and Hebrew, Devanagari conjuncts, Thai marks, CJK, Hangul, accented
// Latin, Cyrillic and emoji joined from several code points. It holds 100 code points, which makes
// the sizes below easy to work out.
const std::string mixed =
    "Translate \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u05E9\u05DC\u05D5\u05DD "
    "\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F \u0939\u093F\u0928\u094D\u0926\u0940 \u0E19\u0E49\u0E33 "
    "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u7FFB\u8A33\u3059\u308B \u4E2D\u6587 \uD55C\uAD6D\uC5B4 "
    "\U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467 \u2728 Ti\u1EBFng Vi\u1EC7t \u0420\u0443\u0441\u0441\u043A\u0438\u0439. ";

// Appends whole copies until the count is reached, so no cluster is cut and the result may be
// longer than asked: 240 gives three copies, 300 code points. Zero gives an empty string.
std::string paragraph_of(std::size_t characters) {
    std::string out;
    std::size_t count = 0;
    while (count < characters) {
        out += mixed;
        // Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // skipped.
        for (std::size_t i = 0; i < mixed.size(); ++i) count += (static_cast<unsigned char>(mixed[i]) & 0xC0) != 0x80;
    }
    return out;
}

struct MixedWindow {
    toolkit::Headless headless{{}, window};
    std::vector<std::shared_ptr<const toolkit::Galley>> galleys;

    MixedWindow() {
        auto& fonts = headless.context().fonts();
        // Fonts go in before the first layout, which measures with them.
        widgets::install_fonts(fonts);
        widgets::install_styles(headless.context());
        const toolkit::FontId font{std::string(toolkit::proportional_family), 15};
        // Rows of text down the whole window, as a long answer shows.
        for (float y = 0; y < window.y; y += 60) {
            // Here y only sets how many paragraphs are made: 0 to 600 in steps of 60 gives 11.
            // Their places come from draw.
            galleys.push_back(toolkit::layout(fonts, toolkit::LayoutJob::simple(paragraph_of(240), font, toolkit::Rgba::white(), window.x)));
        }
        (void)headless.settle([this](toolkit::Ui& ui) { draw(ui); }, 10);
    }
    void draw(toolkit::Ui& ui) {
        auto painter = ui.painter();
        float y = 0;
        for (const auto& g : galleys) {
            painter.galley({0, y}, g, toolkit::Rgba::white());
            y += g->size().y;
            // Stops once the next paragraph would start below the window; the last one drawn may
            // run past the edge.
            if (y > window.y) break;
        }
    }
};

void MixedScriptWindowSteadyFrame(benchmark::State& state) {
    MixedWindow w;
    // Read after the fixture is built, so its layouts and settling frames are not counted.
    const auto before = CountingAllocator::allocations();
    for (auto _ : state) {
        (void)w.headless.frame([&w](toolkit::Ui& ui) { w.draw(ui); });
        benchmark::ClobberMemory();
    }
    // Taken before the counters are filled in, as storing those can allocate too.
    const auto allocations = CountingAllocator::allocations() - before;
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    auto& atlas = w.headless.context().fonts().glyphs();
    state.counters["atlas_bytes"] = static_cast<double>(atlas.memory_bytes());
    state.counters["atlas_glyphs"] = static_cast<double>(atlas.glyph_count());
    state.counters["atlas_pages"] = static_cast<double>(atlas.page_count());
}
BENCHMARK(MixedScriptWindowSteadyFrame)->Unit(benchmark::kMicrosecond);

void FirstLayoutOfMixedScripts(benchmark::State& state) {
    toolkit::Headless headless;
    auto& fonts = headless.context().fonts();
    widgets::install_fonts(fonts);
    const std::string text = paragraph_of(static_cast<std::size_t>(state.range(0)));
    const toolkit::FontId font{std::string(toolkit::proportional_family), 15};
    (void)toolkit::layout(fonts, toolkit::LayoutJob::simple(text, font, toolkit::Rgba::white(), 600));  // fonts found
    for (auto _ : state) {
        // The galley is released at the end of each iteration, so freeing it is part of the time.
        auto galley = toolkit::layout(fonts, toolkit::LayoutJob::simple(text, font, toolkit::Rgba::white(), 600));
        benchmark::DoNotOptimize(galley);
    }
}
// 10,000 code points are exactly 100 copies of the sample.
BENCHMARK(FirstLayoutOfMixedScripts)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
