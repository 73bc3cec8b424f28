// A process killed in the middle of a store never leaves a half entry behind: a copy of this test
// binary, started as a child, stores entries until it is killed with SIGKILL at chosen points.
#include "core/cache/disk_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// "{mode}\n{cache folder}\n{signal file}": set, the binary runs as the storing child.
constexpr const char* child_variable = "VELLUMARY_TEST_DISK_CACHE_PUT_CHILD";
constexpr unsigned loop_entries = 12;

std::string fingerprint(unsigned n) { return fmt::format("{:032x}", n + 1); }
std::string key(unsigned n) { return fmt::format("{:064x}", n + 1); }

// Entries of very different sizes, so that a kill lands in writes of every length.
CachedTranslation loop_record(unsigned n) {
    CachedTranslation entry;
    entry.key = key(n);
    entry.provider = "anthropic";
    entry.model = "m";
    entry.detected_language = "en";
    entry.target_language = "de";
    entry.translated_text = std::string(100 + (n * 7919) % 400'000, static_cast<char>('a' + n));
    entry.created_utc = UtcTime(sys_days(2026y / April / 1) + n * 1s);
    entry.output_tokens = n;
    return entry;
}

CachedTranslation overwritten_record(bool newer) {
    CachedTranslation entry = loop_record(0);
    entry.translated_text = newer ? std::string(256 * 1024, 'n') : "old";
    return entry;
}

void mark(const std::string& signal_file) {
    const int fd = ::open(signal_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

[[noreturn]] void hang() {
    for (;;) ::pause();
}

// Stops the store at one point once armed: tells the parent, then waits for its SIGKILL.
class PausingCalls final : public files::FileSystemCalls {
public:
    PausingCalls(std::string mode, std::string signal_file)
        : mode_(std::move(mode)), signal_file_(std::move(signal_file)) {}

    bool armed = false;

    std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) override {
        if (armed && mode_ == "before-write") stop();
        if (armed && mode_ == "mid-write") {
            (void)FileSystemCalls::write_all(fd, bytes.first(bytes.size() / 2));
            stop();
        }
        auto written = FileSystemCalls::write_all(fd, bytes);
        if (armed && mode_ == "after-write") stop();
        return written;
    }
    std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
        if (armed && mode_ == "before-rename") stop();
        auto renamed = FileSystemCalls::rename(from, to);
        if (armed && mode_ == "after-rename") stop();
        return renamed;
    }

private:
    [[noreturn]] void stop() {
        mark(signal_file_);
        hang();
    }

    std::string mode_;
    std::string signal_file_;
};

[[noreturn]] void run_put_child(std::string_view setting) {
    const size_t first = setting.find('\n');
    const size_t second = setting.find('\n', first + 1);
    const std::string mode(setting.substr(0, first));
    const std::string root(setting.substr(first + 1, second - first - 1));
    const std::string signal_file(setting.substr(second + 1));
    PausingCalls calls(mode, signal_file);
    DiskCache cache(root, DiskCache::default_max_entries, DiskCache::default_max_bytes, system_cache_clock(), calls);
    if (mode == "loop") {
        for (unsigned round = 0;; ++round) {
            for (unsigned n = 0; n < loop_entries; ++n) {
                (void)cache.put(fingerprint(n), loop_record(n));
                if (round == 0 && n == 0) mark(signal_file);
            }
        }
    }
    (void)cache.put(fingerprint(0), overwritten_record(false));
    calls.armed = true;
    (void)cache.put(fingerprint(0), overwritten_record(true));
    mark(signal_file);
    hang();
}

// Runs before main in the child, which never returns to the tests.
[[maybe_unused]] const bool put_child_started = [] {
    if (const char* setting = std::getenv(child_variable)) run_put_child(setting);
    return false;
}();

class DiskCacheKillTest : public ::testing::Test {
protected:
    // Starts the storing child and waits until it reached its point (or stored its first entry).
    [[nodiscard]] std::unique_ptr<test::ChildProcess> start_child(const std::string& mode) {
        fs::remove(signal_file);
        test::ScopedEnv setting(child_variable, fmt::format("{}\n{}\n{}", mode, root.string(), signal_file.string()));
        auto child = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=-*"});
        EXPECT_TRUE(child->started());
        const auto deadline = steady_clock::now() + 30s;
        while (!fs::exists(signal_file) && steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(fs::exists(signal_file)) << mode;
        return child;
    }

    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& item : fs::directory_iterator(root)) found.push_back(item.path().filename().string());
        return found;
    }
    [[nodiscard]] size_t temporary_files() const {
        return static_cast<size_t>(std::ranges::count_if(
            names(), [](const std::string& name) { return DiskCache::is_temporary_file_name(name); }));
    }

    // Every file under an entry name is a whole entry, before any cache looks at the folder.
    void expect_only_whole_entries() const {
        for (const std::string& name : names()) {
            if (!DiskCache::is_entry_file_name(name)) continue;
            const std::string entry_key = name.substr(DiskCache::fingerprint_length + 1, DiskCache::key_length);
            auto entry = cached_translation::read_usable(test::read_file(root / name), entry_key);
            ASSERT_TRUE(entry.has_value()) << name;
        }
    }

    test::TempDir dir;
    fs::path root = dir / "cache.v2";
    fs::path signal_file = dir / "reached";
};

TEST_F(DiskCacheKillTest, KilledAtEachStepOfAStoreTheOldOrTheNewEntryIsWhole) {
    struct Step {
        std::string_view mode;
        bool renamed;
    };
    constexpr std::array<Step, 5> steps = {{
        {"before-write", false},
        {"mid-write", false},
        {"after-write", false},
        {"before-rename", false},
        {"after-rename", true},
    }};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mode);
        fs::remove_all(root);
        start_child(std::string(step.mode))->kill_now();
        expect_only_whole_entries();
        EXPECT_EQ(temporary_files(), step.renamed ? 0u : 1u);

        DiskCache cache(root, DiskCache::default_max_entries, DiskCache::default_max_bytes, system_cache_clock());
        EXPECT_EQ(cache.get(fingerprint(0), key(0)), overwritten_record(step.renamed));
        EXPECT_EQ(temporary_files(), 0u);
        EXPECT_EQ(cache.stats(),
                  (CacheStats{1, cached_translation::to_json(overwritten_record(step.renamed)).size()}));
    }
}

TEST_F(DiskCacheKillTest, KilledAtRandomMomentsOfStoringNoHalfEntryIsEverGiven) {
    constexpr std::array<int, 10> delays_us = {0, 30, 100, 250, 500, 900, 1500, 2500, 4000, 7000};
    for (int delay : delays_us) {
        SCOPED_TRACE(delay);
        auto child = start_child("loop");
        std::this_thread::sleep_for(microseconds(delay));
        child->kill_now();
        expect_only_whole_entries();

        DiskCache cache(root, DiskCache::default_max_entries, DiskCache::default_max_bytes, system_cache_clock());
        for (unsigned n = 0; n < loop_entries; ++n) {
            if (auto entry = cache.get(fingerprint(n), key(n))) {
                EXPECT_EQ(*entry, loop_record(n)) << n;
            }
        }
        EXPECT_TRUE(cache.get(fingerprint(0), key(0)).has_value());
        EXPECT_EQ(temporary_files(), 0u);
    }
}

}  // namespace
}  // namespace vellumary
