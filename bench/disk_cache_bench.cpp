/*
 * Times look-ups in the translation cache on disk, once with the index already loaded and once
 * with a cache opened anew for each look-up. Both benchmarks fill a temporary folder through one
 * cache object and read it through others opened on the same path, so a hit depends on the files
 * and not on memory left from filling. Fingerprints and keys are computed from a running number,
 * which lets a look-up rebuild what was stored.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/cache/disk_cache.h"

namespace {

using vellumary::CachedTranslation;
using vellumary::DiskCache;

constexpr unsigned entry_count = 1800;

std::string fingerprint(unsigned n) { return fmt::format("{:032x}", n); }
std::string key(unsigned n) { return fmt::format("{:064x}", n); }

// A cache folder of 1800 entries of about a kilobyte each, removed afterwards.
class FilledFolder {
public:
    FilledFolder() {
        std::string folder_template = (std::filesystem::temp_directory_path() / "vellumary-bench.XXXXXX").string();
        // The cache gets a subfolder of the fresh temporary folder, which is why the destructor
        // removes the parent of root_.
        root_ = std::filesystem::path(::mkdtemp(folder_template.data())) / "cache.v2";
        DiskCache cache = open();
        for (unsigned n = 0; n < entry_count; ++n) {
            CachedTranslation entry;
            entry.key = key(n);
            entry.provider = "openai";
            entry.model = "gpt-4o-mini";
            entry.detected_language = "en";
            entry.target_language = "fr";
            entry.translated_text = std::string(900, 'a' + static_cast<char>(n % 26));
            (void)cache.put(fingerprint(n), entry);
        }
    }
    ~FilledFolder() { std::filesystem::remove_all(root_.parent_path()); }
    FilledFolder(const FilledFolder&) = delete;
    FilledFolder& operator=(const FilledFolder&) = delete;

    [[nodiscard]] DiskCache open() const {
        return DiskCache(root_, DiskCache::default_max_entries, DiskCache::default_max_bytes,
                         vellumary::system_cache_clock());
    }

private:
    std::filesystem::path root_;
};

// A hit once the index is loaded: one file read, parsed and stamped.
void BM_DiskCacheGetHit(benchmark::State& state) {
    FilledFolder folder;
    DiskCache cache = folder.open();
    (void)cache.stats();
    unsigned n = 0;
    for (auto _ : state) {
        auto entry = cache.get(fingerprint(n), key(n));
        benchmark::DoNotOptimize(entry);
        // 7 shares no factor with 1800, so each entry is read once before one repeats: after 1799
        // comes 1806 % 1800 = 6.
        n = (n + 7) % entry_count;
    }
}
BENCHMARK(BM_DiskCacheGetHit)->Unit(benchmark::kMicrosecond);

// The first look-up after start: the folder listing that builds the index, then the hit.
void BM_DiskCacheFirstGet(benchmark::State& state) {
    FilledFolder folder;
    unsigned n = 0;
    for (auto _ : state) {
        // Opened inside the loop, since a cache kept from the round before would already have its
        // index.
        DiskCache cache = folder.open();
        auto entry = cache.get(fingerprint(n), key(n));
        benchmark::DoNotOptimize(entry);
        n = (n + 7) % entry_count;
    }
}
BENCHMARK(BM_DiskCacheFirstGet)->Unit(benchmark::kMicrosecond);

}  // namespace
