/*
 * Times replacing one small file over and over in a temporary folder of its own, with contents of
 * 4 KiB and 256 KiB; after the first successful write, each round replaces a file that is already
 * there.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/files.h"

namespace {

void BM_ReplaceSmallFile(benchmark::State& state) {
    std::string folder_template = (std::filesystem::temp_directory_path() / "vellumary-bench.XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(folder_template.data());
    const std::string content(static_cast<size_t>(state.range(0)), 'x');
    vellumary::files::SequenceCounter counter{0};
    for (auto _ : state) {
        auto written = vellumary::files::replace_file(folder / "data.v2.json", std::string_view(content), counter);
        benchmark::DoNotOptimize(written);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReplaceSmallFile)->Arg(4096)->Arg(256 * 1024);

}  // namespace
