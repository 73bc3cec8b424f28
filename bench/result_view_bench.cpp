// Following a streamed answer line by line: the cost must grow with the pieces, not with the
// text already received, or a long answer slows every later piece down.
#include "src/display/widgets/result_view.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/texts.h"

namespace {

using vellumary::ResultLines;
using vellumary::result_view::append_streamed_text;

constexpr std::size_t piece_bytes = 100;  // 10,000 pieces make 1 MB

// Prose lines of about 90 bytes with umlauts, a blank line now and then, CR LF breaks.
std::string prose(std::size_t bytes) {
    const std::string_view line = "Die \xC3\x9C" "bersetzung geht weiter, St\xC3\xBC" "ck f\xC3\xBC" "r St\xC3\xBC"
                                  "ck, Zeile um Zeile, bis zum Ende.\r\n";
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += line;
        if (i % 7 == 6) text += "  \r\n";
    }
    text.resize(bytes);
    return text;
}

// The worst shape for a line-following reader: one line that never ends.
std::string one_line(std::size_t bytes) { return vellumary::bench::repeated_to("ein Wort nach dem anderen ", bytes); }

void stream(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        ResultLines result;
        for (std::size_t at = 0; at < text.size(); at += piece_bytes) {
            append_streamed_text(result, std::string_view(text).substr(at, piece_bytes));
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Arguments are piece counts: 1,000 pieces (100 kB) and 10,000 pieces (1 MB).
void ResultLinesStreamedProse(benchmark::State& state) {
    stream(state, prose(static_cast<std::size_t>(state.range(0)) * piece_bytes));
}
BENCHMARK(ResultLinesStreamedProse)->Arg(1'000)->Arg(10'000)->Complexity(benchmark::oN);

void ResultLinesStreamedSingleLine(benchmark::State& state) {
    stream(state, one_line(static_cast<std::size_t>(state.range(0)) * piece_bytes));
}
BENCHMARK(ResultLinesStreamedSingleLine)->Arg(1'000)->Arg(10'000)->Complexity(benchmark::oN);

// The floor of the single line: the same pieces appended to two plain strings, as the current
// line and its entry must be. Growing megabyte strings costs more per byte than small ones (fresh
// pages), so the single line is judged against this, not against the prose.
void TwoStringsAppendedAlone(benchmark::State& state) {
    const std::string text = one_line(static_cast<std::size_t>(state.range(0)) * piece_bytes);
    for (auto _ : state) {
        std::string line;
        std::string entry;
        for (std::size_t at = 0; at < text.size(); at += piece_bytes) {
            line += std::string_view(text).substr(at, piece_bytes);
            entry += std::string_view(text).substr(at, piece_bytes);
        }
        benchmark::DoNotOptimize(line);
        benchmark::DoNotOptimize(entry);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(TwoStringsAppendedAlone)->Arg(1'000)->Arg(10'000)->Complexity(benchmark::oN);

}  // namespace
