// The source editor holding a long text: a steady frame lays nothing out again and allocates
// nothing, a frame with a character typed at the end lays out only the last line again (and
// only its last rows when the line is megabytes long), the caret moves a row in a long text
// without walking it from its start, and a 10 MB paste reaches the screen in its first frame
// (aims: a key at the end of a 1 MB or 10 MB line under 2 ms; a 10 MB paste under 0.5 s to its
// first frame, holding under 8 bytes per byte of text).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/proc_memory.h"
#include "src/base/counting_allocator.h"
#include "src/base/heap.h"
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

// `words` repeated to `bytes`, in lines of about 600 bytes, or one line without end.
std::string repeated_words(std::string_view words, std::size_t bytes, bool one_line) {
    std::string out;
    out.reserve(bytes + words.size() + 1);
    std::size_t line = 0;
    while (out.size() < bytes) {
        out += words;
        line += words.size();
        if (!one_line && line >= 600) {
            out += '\n';
            line = 0;
        }
    }
    return out;
}

// Words of Latin and Hebrew mixed.
std::string latin_and_hebrew(std::size_t bytes, bool one_line) {
    return repeated_words("Guten Tag \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D, und weiter im Text. ", bytes,
                          one_line);
}

// Plain ASCII words.
std::string ascii_words(std::size_t bytes, bool one_line) { return repeated_words("plain words typed on and on, ", bytes, one_line); }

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

// A letter typed at the end of a text of one line without a break: 1 MB or 10 MB, of plain ASCII
// words or of Latin and Hebrew.
void SourceEditorKeyAtTheEndOfALongLine(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const bool mixed = state.range(1) != 0;
    Editor editor(mixed ? latin_and_hebrew(bytes, true) : ascii_words(bytes, true));
    for (auto _ : state) editor.frame({toolkit::TextEvent{"a"}});
    state.counters["bytes"] = static_cast<double>(editor.text().size());
    state.SetLabel(std::string(bytes >= 10'000'000 ? "10 MB" : "1 MB") + (mixed ? " of Latin and Hebrew" : " of ASCII") +
                   " in one line; aim < 2 ms");
}
BENCHMARK(SourceEditorKeyAtTheEndOfALongLine)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({10'000'000, 0})
    ->Args({10'000'000, 1})
    ->Unit(benchmark::kMicrosecond);

// From the paste to the end of the first frame that shows it; the editor is put away untimed.
// German prose (0), Latin and Hebrew (1) or ASCII (2) in lines of about 600 bytes.
void SourceEditorTenMegabytePaste(benchmark::State& state) {
    const std::string pasted = state.range(0) == 1   ? latin_and_hebrew(10'000'000, false)
                               : state.range(0) == 2 ? ascii_words(10'000'000, false)
                                                     : prose(10'000'000);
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
    state.SetLabel(state.range(0) == 1 ? "Latin and Hebrew; aim < 500 ms" : state.range(0) == 2 ? "ASCII; aim < 500 ms" : "German prose");
}
BENCHMARK(SourceEditorTenMegabytePaste)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the process holds after a 10 MB paste and its first frames, per byte of text: the heap's
// live bytes and the resident memory, each counted from before the editor was made (the pasted
// text itself, kept by the benchmark, left out). Aim: under 8 bytes per byte.
void SourceEditorMemoryAfterATenMegabytePaste(benchmark::State& state) {
    const bool mixed = state.range(0) != 0;
    double live = 0;
    double resident = 0;
    for (auto _ : state) {
        std::string pasted = mixed ? latin_and_hebrew(10'000'000, false) : ascii_words(10'000'000, false);
        const double size = static_cast<double>(pasted.size());
        give_back_free_heap();
        const auto live_before = CountingAllocator::live_bytes();
        const double rss_before = bench::proc_megabytes(getpid(), "status", "VmRSS:").value_or(0);
        {
            Editor editor("");
            editor.frame({toolkit::PasteEvent{pasted}});
            for (int k = 0; k < 3; ++k) editor.frame();
            give_back_free_heap();
            live = static_cast<double>(CountingAllocator::live_bytes() - live_before) / size;
            resident = (bench::proc_megabytes(getpid(), "status", "VmRSS:").value_or(0) - rss_before) * 1024 * 1024 / size;
        }
    }
    state.counters["live_bytes_per_byte"] = live;
    state.counters["resident_bytes_per_byte"] = resident;
    state.SetLabel(std::string(mixed ? "Latin and Hebrew" : "ASCII") + "; aim < 8 bytes per byte");
}
BENCHMARK(SourceEditorMemoryAfterATenMegabytePaste)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
