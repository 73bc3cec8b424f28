// A 100-page text PDF read through the extraction child, its start included, beside mutool
// drawing the same file as text: the ratio shows what the child's process and report cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "peer_program.h"
#include "src/platform/pdf_child.h"

namespace {

const std::filesystem::path fixture = std::filesystem::path(VELLUMARY_PDF_FIXTURES) / "hundred-pages.pdf";

bool text_with_mutool(const std::filesystem::path& pdf) {
    return vellumary::bench::run({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", pdf.string()},
                                 vellumary::bench::PeerOutput::Silent);
}

void BM_PdfChildAgainstMutool(benchmark::State& state) {
    std::ifstream in(fixture, std::ios::binary);
    const std::string pdf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The benchmark is not the program: the child is started from the program's file.
    vellumary::pdf_text::DocumentReaders readers;
    vellumary::pdf_text::ChildPdfReader reader(readers, vellumary::pdf_text::child_command(VELLUMARY_PROGRAM));
    vellumary::bench::PeerTiming timing;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto record = reader.read(pdf);
        const auto middle = std::chrono::steady_clock::now();
        if (record.outcome != vellumary::ImportOutcome::Ok || record.page_count != 100u) {
            state.SkipWithError("the child did not read the PDF");
            break;
        }
        benchmark::DoNotOptimize(record);
        if (!text_with_mutool(fixture)) {
            state.SkipWithError("mutool did not run");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        timing.add(state, start, middle, end);
    }
    timing.report(state, "mutool");
}
BENCHMARK(BM_PdfChildAgainstMutool)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
