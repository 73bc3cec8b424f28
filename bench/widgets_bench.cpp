// The shared widgets: display order of Latin labels (no allocation), wrapping a long Arabic
// paragraph, and one headless frame of every widget.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/base/counting_allocator.h"
#include "src/display/bidi.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/widgets.h"

namespace vellumary {
namespace {

void BM_VisualOrderLatinLabels(benchmark::State& state) {
    const std::string labels[] = {"Translate", "Source language", "Copy the translation", "Read aloud", "Settings"};
    std::uint64_t grown = 0;
    for (auto _ : state) {
        // One iteration covers all five labels, so the reported time is for the set, not for a
        // single label.
        for (const auto& label : labels) {
            const auto before = CountingAllocator::live_bytes();
            auto visual = bidi::visual_order(label);
            benchmark::DoNotOptimize(visual.text().data());
            // Read while `visual` is still alive, so that memory it holds is counted; after the
            // closing brace it would already have been given back.
            grown += CountingAllocator::live_bytes() - before;
        }
    }
    // A plain total over all iterations, so even one small allocation per label would show as a
    // large number.
    state.counters["bytes_allocated"] = static_cast<double>(grown);
}
BENCHMARK(BM_VisualOrderLatinLabels);

void BM_WrapArabicParagraph(benchmark::State& state) {
    std::string paragraph;
    while (paragraph.size() < 20000) paragraph += "ترجمة النص إلى لغة أخرى (مثال) ";  // two bytes a letter: ~10,000 characters
    // A made-up width of 3.5 a byte keeps fonts out of the timing. A two-byte letter is 7 wide, so
    // the 420 limit below holds 120 bytes, or about 60 Arabic letters a line.
    const bidi::Measure measure = [](std::string_view text) { return static_cast<float>(text.size()) * 3.5f; };
    for (auto _ : state) {
        auto lines = bidi::wrap_lines(paragraph, 420, measure);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_WrapArabicParagraph);

void BM_GalleryFrame(benchmark::State& state) {
    // The fonts are installed and rebuilt before the first frame, so that work stays outside the
    // timed loop.
    toolkit::Headless headless({}, {900, 700});
    auto& fonts = headless.context().fonts();
    fonts.set_system_font_lookup(nullptr);
    widgets::install_fonts(fonts);
    fonts.rebuild();
    // These values live outside the body, which captures them by reference, so what the widgets
    // edit carries over from one frame to the next as it would in a real screen.
    bool ticked = true;
    std::string text;
    std::string key = "sk-key";
    std::string source = "Hello";
    const std::vector<std::string> choices{"English", "Deutsch", "Français"};
    auto body = [&](toolkit::Ui& ui) {
        (void)widgets::button(ui, "Translate", "Translate", widgets::ButtonStyle::Primary, 120, 16);
        (void)widgets::button(ui, "Copy", "Copy", widgets::ButtonStyle::Secondary, 0, 16);
        (void)widgets::button(ui, "Clear", "Clear", widgets::ButtonStyle::Quiet, 0, 16);
        (void)widgets::icon_button(ui, false, "Show");
        (void)widgets::checkbox(ui, ticked, "Copy the translation");
        (void)widgets::stepper(ui, "12", "99", "Smaller", "Larger");
        (void)widgets::voice_icon_button(ui, "Dictate", widgets::VoiceKind::Microphone, true, 0.5f);
        (void)widgets::dropdown(ui, "Target language", 0, choices, 200);
        (void)widgets::text_field(ui, 300, widgets::text_input_id("search"), text, "Search", "Search", false, true);
        (void)widgets::text_field(ui, 300, widgets::text_input_id("key"), key, "API key", "API key", true, false);
        (void)widgets::text_editor(ui, {{400, 20}, {880, 300}}, "source", source, "Type text", "Source text");
        (void)widgets::logo(ui, std::string_view("Orbenfeld"), "Open the maker's site");
    };
    // The same body runs here first, so that the timed frames repeat a settled screen and leave
    // out the cost of first showing it.
    headless.settle(body);
    for (auto _ : state) headless.frame(body);
}
BENCHMARK(BM_GalleryFrame);

}  // namespace
}  // namespace vellumary
