// The source editor holding a long text: a steady frame lays nothing out again and allocates
// nothing, a frame with a character typed at the end lays out only the last line again, the
// caret moves a row in a long text without walking it from its start, and a 10 MB paste reaches
// the screen in its first frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "src/base/counting_allocator.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"

namespace {

using namespace vellumary;

constexpr toolkit::Rect editor_rect{{10, 10}, {590, 590}};

// Paragraphs of German prose of about 600 bytes, each wrapping over several rows.
std::string prose(std::size_t bytes) {
    const std::string_view words = "Die \xC3\x9C" "bersetzung geht weiter, Absatz f\xC3\xBC" "r Absatz, bis zum Ende hin. ";
    std::string out;
    out.reserve(bytes + words.size());
    while (out.size() < bytes) {
        for (int k = 0; k < 10 && out.size() < bytes; ++k) out += words;
        out += '\n';
    }
    return out;
}

class Editor {
public:
    explicit Editor(std::string text) : text_(std::move(text)) {
        auto& fonts = headless_.context().fonts();
        fonts.set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts);
        widgets::install_styles(headless_.context());
        (void)headless_.settle([this](toolkit::Ui& ui) { draw(ui); }, 50);
        // Clicked into and the caret sent to the end, as a user about to type.
        frame({toolkit::PointerMovedEvent{{100, 100}}});
        frame({toolkit::PointerButtonEvent{{100, 100}, toolkit::PointerButton::Primary, true, {}}});
        frame({toolkit::PointerButtonEvent{{100, 100}, toolkit::PointerButton::Primary, false, {}}});
        frame({toolkit::KeyEvent{toolkit::Key::End, {.ctrl = true}, true, false}});
        frame({toolkit::KeyEvent{toolkit::Key::End, {.ctrl = true}, false, false}});
        (void)headless_.settle([this](toolkit::Ui& ui) { draw(ui); }, 50);
    }
    void frame(std::vector<toolkit::InputEvent> events = {}) {
        (void)headless_.frame([this](toolkit::Ui& ui) { draw(ui); }, std::move(events));
    }
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    void draw(toolkit::Ui& root) {
        (void)widgets::text_editor(root, editor_rect, "source", text_, "Type or paste text", "Source text");
    }

    toolkit::Headless headless_{{}, {600, 600}};
    std::string text_;
};

void SourceEditorSteadyFrame(benchmark::State& state) {
    Editor editor(prose(100'000));
    editor.frame();
    const auto before = CountingAllocator::allocations();
    for (auto _ : state) editor.frame();
    const auto allocations = CountingAllocator::allocations() - before;
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(SourceEditorSteadyFrame)->Unit(benchmark::kMicrosecond);

void SourceEditorFrameTypingAtTheEnd(benchmark::State& state) {
    Editor editor(prose(100'000));
    const auto before = CountingAllocator::allocations();
    for (auto _ : state) editor.frame({toolkit::TextEvent{"a"}});
    const auto allocations = CountingAllocator::allocations() - before;
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(editor.text().size());
}
BENCHMARK(SourceEditorFrameTypingAtTheEnd)->Unit(benchmark::kMicrosecond);

// Up pressed in a long text, a row a frame from its end: a line of 1 MB without a break, or
// 100,000 short lines.
void SourceEditorUpArrowInALongText(benchmark::State& state) {
    const bool one_line = state.range(0) == 0;
    std::string text;
    if (one_line) {
        text.assign(std::size_t{1} << 20, 'w');
    } else {
        for (int i = 0; i < 100'000; ++i) text += "line\n";
    }
    Editor editor(std::move(text));
    for (auto _ : state) {
        editor.frame({toolkit::KeyEvent{toolkit::Key::ArrowUp, {}, true, false}});
        editor.frame({toolkit::KeyEvent{toolkit::Key::ArrowUp, {}, false, false}});
    }
    state.SetLabel(one_line ? "a line of 1 MB" : "100,000 lines");
}
BENCHMARK(SourceEditorUpArrowInALongText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// From the paste to the end of the first frame that shows it; the editor is put away untimed.
void SourceEditorTenMegabytePaste(benchmark::State& state) {
    const std::string pasted = prose(10'000'000);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto editor = std::make_unique<Editor>("");
        std::vector<toolkit::InputEvent> paste{toolkit::PasteEvent{pasted}};
        const auto before = CountingAllocator::allocations();
        state.ResumeTiming();
        editor->frame(std::move(paste));
        benchmark::DoNotOptimize(editor->text().size());
        state.PauseTiming();
        allocations += CountingAllocator::allocations() - before;
        if (editor->text().size() != pasted.size()) state.SkipWithError("the paste was not kept whole");
        editor.reset();
        state.ResumeTiming();
    }
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(SourceEditorTenMegabytePaste)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
