// A process killed in the middle of a store never leaves a half entry behind: copies of this test
// binary, started as children, store entries until they are killed with SIGKILL, at chosen points
// or at random moments while two of them store into one folder.
#include "core/cache/disk_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// "{mode}\n{cache folder}\n{signal file}\n{writer}": set, the binary runs as the storing child.
constexpr const char* child_variable = "VELLUMARY_TEST_DISK_CACHE_PUT_CHILD";
// Repeats the random kill moments of an earlier run.
constexpr const char* seed_variable = "VELLUMARY_TEST_KILL_SEED";
// A looping child goes round these 12 keys without end, so after its first round it overwrites
// entries that already exist.
constexpr unsigned loop_entries = 12;
constexpr unsigned writers = 2;

std::string fingerprint(unsigned n) { return fmt::format("{:032x}", n + 1); }
std::string key(unsigned n) { return fmt::format("{:064x}", n + 1); }

// Entries of very different sizes, so that a kill lands in writes of every length; each writer
// stores its own text under a key, so a file that mixed two writers' bytes shows.
CachedTranslation loop_record(unsigned writer, unsigned n) {
    CachedTranslation entry;
    entry.key = key(n);
    entry.provider = "anthropic";
    entry.model = fmt::format("writer {}", writer);
    entry.detected_language = "en";
    entry.target_language = "de";
    // Length and letter both depend on writer and key: for n = 0, writer 0 stores 100 times 'a'
    // and writer 1 stores 4,829 times 'A'.
    entry.translated_text =
        std::string(100 + (n * 7919 + writer * 104'729) % 100'000, static_cast<char>((writer == 0 ? 'a' : 'A') + n));
    entry.created_utc = UtcTime(sys_days(2026y / April / 1) + n * 1s);
    entry.output_tokens = n;
    return entry;
}

// Both versions keep the key of loop_record(0, 0), so storing the newer one replaces the older.
// The newer text alone is 262,144 bytes long, which gives the mid-write step plenty to cut in
// half.
CachedTranslation overwritten_record(bool newer) {
    CachedTranslation entry = loop_record(0, 0);
    entry.translated_text = newer ? std::string(256 * 1024, 'n') : "old";
    return entry;
}

// Creates an empty file; its existence is the whole message to the parent. If this fails, nothing
// is reported here and the parent's wait runs out.
void mark(const std::string& signal_file) {
    const int fd = ::open(signal_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// pause returns when a handled signal arrives, hence the loop; only a signal that ends the process
// gets out of here.
[[noreturn]] void hang() {
    for (;;) ::pause();
}

// Stops the store at one point once armed: tells the parent, then waits for its SIGKILL.
class PausingCalls final : public files::FileSystemCalls {
public:
    PausingCalls(std::string mode, std::string signal_file)
        : mode_(std::move(mode)), signal_file_(std::move(signal_file)) {}

    // Off while the old entry is stored, so that store runs through; set just before the one that
    // is to be stopped.
    bool armed = false;

    std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) override {
        if (armed && mode_ == "before-write") stop();
        // Leaves a file with the first half of the entry's bytes, the state that must not show
        // under an entry name.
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
    // Does not return, so no cleanup code of the store runs and the folder stays as it was at this
    // point until the kill.
    [[noreturn]] void stop() {
        mark(signal_file_);
        hang();
    }

    std::string mode_;
    std::string signal_file_;
};

// Splits the four fields at their line breaks, so the paths must not contain one. The last field
// runs to the end, and anything but "1" there means writer 0.
[[noreturn]] void run_put_child(std::string_view setting) {
    const size_t first = setting.find('\n');
    const size_t second = setting.find('\n', first + 1);
    const size_t third = setting.find('\n', second + 1);
    const std::string mode(setting.substr(0, first));
    const std::string root(setting.substr(first + 1, second - first - 1));
    const std::string signal_file(setting.substr(second + 1, third - second - 1));
    const unsigned writer = setting.substr(third + 1) == "1" ? 1 : 0;
    PausingCalls calls(mode, signal_file);
    DiskCache cache(root, DiskCache::default_max_entries, DiskCache::default_max_bytes, system_cache_clock(), calls);
    if (mode == "loop") {
        for (unsigned round = 0;; ++round) {
            for (unsigned n = 0; n < loop_entries; ++n) {
                (void)cache.put(fingerprint(n), loop_record(writer, n));
                // Marked after the first store has come back, so the parent can rely on entry 0
                // being there however soon it kills.
                if (round == 0 && n == 0) mark(signal_file);
            }
        }
    }
    (void)cache.put(fingerprint(0), overwritten_record(false));
    calls.armed = true;
    (void)cache.put(fingerprint(0), overwritten_record(true));
    // Reached only when the armed store came back; it still frees the parent from its wait, and
    // the checks on the folder then decide.
    mark(signal_file);
    hang();
}

// Runs before main in the child, which never returns to the tests.
[[maybe_unused]] const bool put_child_started = [] {
    if (const char* setting = std::getenv(child_variable)) run_put_child(setting);
    return false;
}();

// The given seed is read as a decimal number; text that is no number gives seed 0, since strtoul
// returns 0 for it.
uint32_t kill_seed() {
    if (const char* given = std::getenv(seed_variable)) return static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    return std::random_device{}();
}

class DiskCacheKillTest : public ::testing::Test {
protected:
    // Starts a storing child; it touches `signal` when it reached its point (or stored its first entry).
    [[nodiscard]] std::unique_ptr<test::ChildProcess> spawn_child(const std::string& mode, const fs::path& signal,
                                                                  unsigned writer = 0) {
        // The kill steps share one signal file; a mark left by the previous child would end the
        // wait before this child has reached its point.
        fs::remove(signal);
        // Has to be set before the child starts, which reads it from its environment.
        test::ScopedEnv setting(child_variable,
                                fmt::format("{}\n{}\n{}\n{}", mode, root.string(), signal.string(), writer));
        // Runs this same binary again. The filter shuts out every test, so a child that got as far
        // as main would run none.
        auto child = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=-*"});
        EXPECT_TRUE(child->started());
        return child;
    }
    // Polls for up to 30 seconds; a missing mark then fails the test but does not stop it.
    static void wait_for(const fs::path& signal) {
        const auto deadline = steady_clock::now() + 30s;
        while (!fs::exists(signal) && steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(fs::exists(signal)) << signal;
    }
    [[nodiscard]] std::unique_ptr<test::ChildProcess> start_child(const std::string& mode) {
        auto child = spawn_child(mode, signal_file);
        wait_for(signal_file);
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
            // A name is 32 digits, a dash, then the 64 digits of the key, so the key starts at
            // position 33.
            const std::string entry_key = name.substr(DiskCache::fingerprint_length + 1, DiskCache::key_length);
            // Checked against the key in the name, so an entry stored under the wrong name is
            // caught as well as a cut-off one. A failure leaves this function, not the calling
            // test.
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
        // This check and the next come before a cache is opened, because its first operation
        // clears leftover temporary files.
        expect_only_whole_entries();
        // A store writes to a temporary file and then renames it: killed before the rename it
        // leaves that one file, killed after it none.
        EXPECT_EQ(temporary_files(), step.renamed ? 0u : 1u);

        DiskCache cache(root, DiskCache::default_max_entries, DiskCache::default_max_bytes, system_cache_clock());
        EXPECT_EQ(cache.get(fingerprint(0), key(0)), overwritten_record(step.renamed));
        EXPECT_EQ(temporary_files(), 0u);
        EXPECT_EQ(cache.stats(),
                  (CacheStats{1, cached_translation::to_json(overwritten_record(step.renamed)).size()}));
    }
}

// The folder is kept from round to round, so later rounds also kill writers in the middle of
// replacing entries.
TEST_F(DiskCacheKillTest, TwoWritersKilledAtRandomMomentsNeverLeaveAHalfOrMixedEntry) {
    const uint32_t seed = kill_seed();
    SCOPED_TRACE(fmt::format("seed {} (set {} to repeat the kill moments)", seed, seed_variable));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    std::bernoulli_distribution first_writer_first;
    constexpr int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        std::array<std::unique_ptr<test::ChildProcess>, writers> children;
        for (unsigned w = 0; w < writers; ++w) children[w] = spawn_child("loop", dir / fmt::format("reached-{}", w), w);
        for (unsigned w = 0; w < writers; ++w) wait_for(dir / fmt::format("reached-{}", w));
        // Children are killed in array order, so the swap lets either writer be the one that goes
        // on storing alone for a while.
        if (!first_writer_first(random)) std::swap(children[0], children[1]);
        for (auto& child : children) {
            // The delays add up: with 2,000 and then 3,000 microseconds the second child lives
            // about 5 ms after both marks were seen.
            std::this_thread::sleep_for(microseconds(delay_us(random)));
            child->kill_now();
        }
        expect_only_whole_entries();

        DiskCache cache(root, DiskCache::default_max_entries, DiskCache::default_max_bytes, system_cache_clock());
        for (unsigned n = 0; n < loop_entries; ++n) {
            // A key may have no entry yet, as a child can die in its first round; an entry that is
            // there must be wholly one writer's.
            if (auto entry = cache.get(fingerprint(n), key(n))) {
                EXPECT_TRUE(*entry == loop_record(0, n) || *entry == loop_record(1, n))
                    << n << ": " << entry->model << ", " << entry->translated_text.size() << " bytes";
            }
        }
        // Each child has stored entry 0 before it marks, and a killed replacement leaves the old
        // one in place.
        EXPECT_TRUE(cache.get(fingerprint(0), key(0)).has_value());
        EXPECT_EQ(temporary_files(), 0u);
    }
}

}  // namespace
}  // namespace vellumary
