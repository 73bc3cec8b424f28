// The result view while an answer streams in: a frame must cost the same for a long document as
// for a short text, because only the growing paragraph is laid out again and only the paragraphs
// in view are drawn.
#include "src/screens/main_window_result_text.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/display/toolkit/areas.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace {

using namespace vellumary;

constexpr std::size_t paragraph_bytes = 100;  // 20,000 paragraphs make 2 MB
constexpr toolkit::Rect view{{10, 10}, {590, 590}};

std::vector<std::string> document(std::size_t paragraphs) {
    const std::string_view words = "Die \xC3\x9C" "bersetzung geht weiter, Absatz f\xC3\xBC" "r Absatz, bis zum Ende hin. ";
    std::vector<std::string> out(paragraphs);
    for (auto& p : out) {
        while (p.size() < paragraph_bytes) p += words;
        p.resize(paragraph_bytes - 1);
        p += '.';
    }
    return out;
}

// A headless window showing the paragraphs in a scroll area that follows the end of the text.
class StreamingView {
public:
    explicit StreamingView(std::size_t paragraphs) : paragraphs_(document(paragraphs)) {
        auto& fonts = headless_.context().fonts();
        fonts.set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts);
        widgets::install_styles(headless_.context());
        (void)headless_.settle([this](toolkit::Ui& ui) { draw(ui); }, 50);
    }
    // One piece of the answer arrives and a frame shows it.
    void next_frame() {
        paragraphs_.back() += " mehr";
        (void)headless_.frame([this](toolkit::Ui& ui) { draw(ui); });
    }
    [[nodiscard]] std::uint64_t layouts() const { return cache_.layouts; }
    [[nodiscard]] std::uint64_t hashes() const { return cache_.hashes; }

private:
    void draw(toolkit::Ui& root) {
        toolkit::Ui area = root.child(view, toolkit::Direction::TopDown);
        toolkit::ScrollAreaOptions options;
        options.salt = toolkit::Id::make("result-view").with("result");
        options.max_height = view.height();
        options.stick_to_bottom = true;
        const main_window::ResultTextInput input{paragraphs_, "", view, &widgets::PEARL, &cache_, true, false};
        toolkit::scroll_area(area, options, [&](toolkit::Ui& content, toolkit::Rect visible) {
            main_window::result_text(input, content, visible.translate({0, -view.min.y}));
        });
    }

    toolkit::Headless headless_{{}, {600, 600}};
    std::vector<std::string> paragraphs_;
    main_window::ResultLayoutCache cache_;
};

void ResultTextFrameWhileTheLastParagraphGrows(benchmark::State& state) {
    StreamingView streaming(static_cast<std::size_t>(state.range(0)));
    const auto layouts_before = streaming.layouts();
    const auto hashes_before = streaming.hashes();
    for (auto _ : state) streaming.next_frame();
    const auto frames = static_cast<double>(state.iterations());
    state.counters["layouts_per_frame"] = static_cast<double>(streaming.layouts() - layouts_before) / frames;
    state.counters["hashes_per_frame"] = static_cast<double>(streaming.hashes() - hashes_before) / frames;
}
BENCHMARK(ResultTextFrameWhileTheLastParagraphGrows)->Arg(200)->Arg(20'000)->Unit(benchmark::kMicrosecond);

// Both sizes frame for frame, with the ratio of their mean frame times.
void ResultTextLongAgainstShortDocument(benchmark::State& state) {
    StreamingView long_text(20'000);
    StreamingView short_text(200);
    using Clock = std::chrono::steady_clock;
    Clock::duration long_time{};
    Clock::duration short_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        long_text.next_frame();
        const auto t1 = Clock::now();
        short_text.next_frame();
        long_time += t1 - t0;
        short_time += Clock::now() - t1;
    }
    const auto n = static_cast<double>(state.iterations());
    const double long_us = std::chrono::duration<double, std::micro>(long_time).count() / n;
    const double short_us = std::chrono::duration<double, std::micro>(short_time).count() / n;
    state.counters["frame_us_20000_paragraphs"] = long_us;
    state.counters["frame_us_200_paragraphs"] = short_us;
    state.counters["ratio"] = long_us / short_us;
}
BENCHMARK(ResultTextLongAgainstShortDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
