/*
 * Checks the disk cache from outside: by what its operations return, which files lie in its folder
 * and what it logs. The fixture gives each test a temporary folder, a settable clock and a log
 * capture; since the clock steps one second per reading, the ages that decide eviction are known
 * in advance. Caches made by one fixture share folder and clock, so making a second one stands for
 * a restart of the program. Files can also be laid out by hand before the first operation, and the
 * write and rename steps can be made to fail. Many tests check the folder together with the entry
 * and byte totals, as both have to change in step.
 */
#include "core/cache/disk_cache.h"
#include "core/base/io_error_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A clock that moves one second per reading unless it is held still.
class StepClock final : public CacheClock {
public:
    // Hands out the current time and then steps, so the first reading after set is the very time
    // that was set. The lock is needed because the cache can ask from several threads at once.
    [[nodiscard]] FileTime now() const override {
        std::lock_guard lock(mutex_);
        const FileTime time = next_;
        if (!held_) next_ += 1s;
        return time;
    }
    void set(FileTime time) {
        std::lock_guard lock(mutex_);
        next_ = time;
    }
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
    }

private:
    mutable std::mutex mutex_;
    mutable FileTime next_ = FileTime(sys_days(2026y / January / 1));
    bool held_ = false;
};

std::string fingerprint(unsigned n) { return fmt::format("{:032x}", n); }
std::string key(unsigned n) { return fmt::format("{:064x}", n); }

// Number n goes only into the key, which has a fixed width; with equal texts the sizes on disk are
// therefore equal, and the eviction cases can count in whole entries.
CachedTranslation record(unsigned n, std::string text = "Bonjour") {
    CachedTranslation entry;
    entry.key = key(n);
    entry.provider = "openai";
    entry.model = "gpt-4o-mini";
    entry.detected_language = "en";
    entry.target_language = "fr";
    entry.translated_text = std::move(text);
    entry.created_utc = UtcTime(sys_days(2026y / February / 1));
    return entry;
}

// The size on disk of record(n, text): the same for every n.
uint64_t entry_size(const std::string& text = "Bonjour") { return cached_translation::to_json(record(0, text)).size(); }

class DiskCacheTest : public ::testing::Test {
protected:
    [[nodiscard]] DiskCache make(uint64_t max_entries = DiskCache::default_max_entries,
                                 uint64_t max_bytes = DiskCache::default_max_bytes,
                                 files::FileSystemCalls& calls = files::real_calls()) {
        return DiskCache(root, max_entries, max_bytes, clock, calls);
    }
    [[nodiscard]] std::vector<std::string> logged() const { return log_.messages("vellumary_core::cache::disk"); }
    // A folder that does not exist gives an empty set instead of an exception.
    [[nodiscard]] std::set<std::string> files() const {
        std::set<std::string> names;
        std::error_code ignored;
        for (const auto& item : fs::directory_iterator(root, ignored)) names.insert(item.path().filename().string());
        return names;
    }
    [[nodiscard]] fs::path entry_path(unsigned n) const { return root / DiskCache::entry_name(fingerprint(n), key(n)); }
    // Goes round the cache, so content the cache would not write itself can be placed under a
    // proper entry name.
    void write_entry(unsigned n, std::string_view content) const {
        fs::create_directories(root);
        test::write_file(entry_path(n), content);
    }

    test::TempDir dir;
    fs::path root = dir / "cache.v2";
    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();

private:
    test::CapturedLog log_;
};

// `text` with the first `from` replaced by `to`, when there is one.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // No match is fine here: some contents in the test of unusable files do not hold the key that
    // is to be replaced.
    if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The full expected message. Tests compare the whole list of messages, so an extra or repeated
// warning fails them too.
std::string warning(std::string_view operation, std::string_view reason) {
    return fmt::format("[Cache] {} failed ({}) — the disk cache skips it.", operation, reason);
}

TEST_F(DiskCacheTest, WithoutAnAbsoluteRootTheCacheDoesNothing) {
    for (const fs::path& folder : {fs::path(), fs::path("relative-cache.v2")}) {
        DiskCache cache(folder, 2000, DiskCache::default_max_bytes, clock);
        EXPECT_FALSE(cache.enabled());
        EXPECT_FALSE(cache.put(fingerprint(1), record(1)));
        EXPECT_EQ(cache.get(fingerprint(1), key(1)), std::nullopt);
        EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
        cache.remove(fingerprint(1));
        cache.clear();
        EXPECT_FALSE(fs::exists("relative-cache.v2"));
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(DiskCacheTest, RefusesMalformedFingerprintsAndKeysSilently) {
    DiskCache cache = make();
    // Still 64 digits long, so only the capital letters can be the reason for the refusal.
    const std::string upper_key = "ABCDEF" + key(1).substr(6);
    const std::vector<std::pair<std::string, std::string>> arguments = {
        {fingerprint(1), upper_key},
        {fingerprint(1).substr(1), key(1)},
        {fingerprint(1), key(1).substr(1)},
        {fingerprint(1) + "0", key(1)},
        {"g" + fingerprint(1).substr(1), key(1)},
        {"ABCDEF" + fingerprint(1).substr(6), key(1)},
    };
    for (const auto& [print, entry_key] : arguments) {
        CachedTranslation entry = record(1);
        entry.key = entry_key;
        EXPECT_FALSE(cache.put(print, entry)) << print << " " << entry_key;
        EXPECT_EQ(cache.get(print, entry_key), std::nullopt);
        cache.remove(print);
    }
    // Not even the folder was made, so the arguments are refused before anything is written.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(logged().empty());
}

TEST_F(DiskCacheTest, StoresOnePrivateFileNamedByFingerprintAndKey) {
    DiskCache cache = make();
    CachedTranslation entry = record(7, "Guten Tag");
    entry.input_tokens = 5;
    ASSERT_TRUE(cache.put(fingerprint(3), entry));
    const std::string name = fingerprint(3) + "-" + key(7) + ".json";
    // 32 digits, a dash, 64 digits and ".json": 32 + 1 + 64 + 5 = 102.
    EXPECT_EQ(name.size(), 102u);
    EXPECT_EQ(files(), std::set<std::string>{name});
    EXPECT_EQ(test::read_file(root / name), cached_translation::to_json(entry));
    struct stat status {};
    ASSERT_EQ(::stat((root / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(cache.get(fingerprint(3), key(7)), entry);
    EXPECT_EQ(cache.get(fingerprint(4), key(7)), std::nullopt);
    EXPECT_EQ(cache.stats(), (CacheStats{1, cached_translation::to_json(entry).size()}));

    // A second copy of the program finds it through the folder.
    DiskCache later = make();
    EXPECT_EQ(later.get(fingerprint(3), key(7)), entry);
    EXPECT_TRUE(logged().empty());
}

// The size of the replaced file has to leave the total; the sum of both sizes or a count of 2
// would fail here.
TEST_F(DiskCacheTest, ReplacingAnEntryKeepsTheByteTotalRight) {
    DiskCache cache = make();
    ASSERT_TRUE(cache.put(fingerprint(1), record(1, "short")));
    ASSERT_TRUE(cache.put(fingerprint(1), record(1, "a much longer translation")));
    EXPECT_EQ(cache.stats(), (CacheStats{1, entry_size("a much longer translation")}));
    EXPECT_EQ(cache.get(fingerprint(1), key(1))->translated_text, "a much longer translation");
}

// The cap is inclusive: with a cap of size - 1 the entry is turned away and no folder is made,
// with a cap of size it fits exactly.
TEST_F(DiskCacheTest, AnEntryLargerThanTheByteCapIsRefusedBeforeAnyDiskWork) {
    const uint64_t size = entry_size();
    {
        DiskCache cache = make(10, size - 1);
        EXPECT_FALSE(cache.put(fingerprint(1), record(1)));
        EXPECT_FALSE(fs::exists(root));
    }
    DiskCache cache = make(10, size);
    EXPECT_TRUE(cache.put(fingerprint(1), record(1)));
    EXPECT_EQ(cache.stats(), (CacheStats{1, size}));
    EXPECT_TRUE(logged().empty());
}

struct EvictionCase {
    std::string_view name;
    uint64_t max_entries;
    uint64_t max_bytes;                // in entry sizes, plus `extra_bytes`
    int64_t extra_bytes;
    unsigned puts;                     // entries 0, 1, ... stored in this order, one second apart
    bool same_time;                    // every entry stored at the same instant, in descending order
    bool last_put_oldest;              // the clock is set back before the last put
    std::set<unsigned> survivors;
};

// Half open: range(2, 11) is 2 to 10, nine numbers.
std::set<unsigned> range(unsigned from, unsigned to) {
    std::set<unsigned> numbers;
    for (unsigned n = from; n < to; ++n) numbers.insert(n);
    return numbers;
}

// Eviction starts only when a cap is passed and then goes down to nine tenths, rounded down for
// the count: a cap of 4 passed by the fifth entry leaves 3. The entry just written is spared. With
// equal times, 4, 3, 2, 1 and 0 are stored in that order; 0 is spared although its name is the
// smallest, so 1 and 2 go. With the clock set back, entry 4 is the oldest but spared, so 0 and 1
// go.
TEST_F(DiskCacheTest, EvictsTheLeastRecentlyUsedDownToNinetyPercent) {
    const std::vector<EvictionCase> cases = {
        {"within both caps", 10, 100, 0, 10, false, false, range(0, 10)},
        {"count cap: 11 of 10 keep 9", 10, 100, 0, 11, false, false, range(2, 11)},
        {"count cap rounds down: 21 of 20 keep 18", 20, 100, 0, 21, false, false, range(3, 21)},
        {"byte cap: 11 of 10 sizes keep 9", 100, 10, 0, 11, false, false, range(2, 11)},
        // The byte target is the cap less a tenth rounded down: 10s-1 less (s-1) leaves 9s, room for 9.
        {"byte target rounds the tenth down", 100, 10, -1, 10, false, false, range(1, 10)},
        {"both caps", 10, 10, 0, 11, false, false, range(2, 11)},
        // Stored in descending name order at one instant: the smallest names go first.
        {"equal times go by name", 4, 100, 0, 5, true, false, {0, 3, 4}},
        {"the entry just written stays though oldest", 4, 100, 0, 5, false, true, {2, 3, 4}},
    };
    const uint64_t size = entry_size();
    for (const EvictionCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty folder and a reset clock, since a row may leave the clock
        // in 2020 or held still.
        fs::remove_all(root);
        clock->set(FileTime(sys_days(2026y / January / 1)));
        clock->hold(row.same_time);
        // A negative extra wraps round in the cast and the unsigned sum brings it back: 10 * size
        // plus -1 gives 10 * size - 1.
        const uint64_t max_bytes = row.max_bytes * size + static_cast<uint64_t>(row.extra_bytes);
        DiskCache cache = make(row.max_entries, max_bytes);
        for (unsigned i = 0; i < row.puts; ++i) {
            const unsigned n = row.same_time ? row.puts - 1 - i : i;
            if (row.last_put_oldest && i + 1 == row.puts) clock->set(FileTime(sys_days(2020y / January / 1)));
            ASSERT_TRUE(cache.put(fingerprint(n), record(n)));
        }
        std::set<unsigned> kept;
        for (unsigned n = 0; n < row.puts; ++n) {
            if (fs::exists(entry_path(n))) kept.insert(n);
        }
        EXPECT_EQ(kept, row.survivors);
        EXPECT_EQ(cache.stats(), (CacheStats{row.survivors.size(), row.survivors.size() * size}));
    }
    clock->hold(false);
    EXPECT_TRUE(logged().empty());
}

// The big entry fills the cap exactly, so together with small ones the cap is passed. The target
// of nine tenths is below the big entry's own size; the five small ones go, and eviction ends with
// the entry just written.
TEST_F(DiskCacheTest, TheKeptEntryAloneMayStayAboveTheByteTarget) {
    const std::string big(2000, 'x');
    DiskCache cache = make(100, entry_size(big));
    for (unsigned n = 0; n < 5; ++n) ASSERT_TRUE(cache.put(fingerprint(n), record(n)));
    ASSERT_TRUE(cache.put(fingerprint(9), record(9, big)));
    EXPECT_EQ(files(), std::set<std::string>{DiskCache::entry_name(fingerprint(9), key(9))});
    EXPECT_EQ(cache.stats(), (CacheStats{1, entry_size(big)}));
}

// The store of entry 2000 makes 2001, one above the default cap of 2000. Nine tenths are 1800, so
// the 201 oldest go, numbers 0 to 200.
TEST_F(DiskCacheTest, TheDefaultCapsCutTheTwoThousandAndFirstEntryDownTo1800) {
    DiskCache cache = make();
    for (unsigned n = 0; n < 2001; ++n) ASSERT_TRUE(cache.put(fingerprint(n), record(n)));
    EXPECT_EQ(cache.stats().entries, 1800u);
    EXPECT_FALSE(fs::exists(entry_path(200)));
    EXPECT_TRUE(fs::exists(entry_path(201)));
    EXPECT_TRUE(fs::exists(entry_path(2000)));
}

TEST_F(DiskCacheTest, AReadMakesTheEntryTheYoungestAlsoAfterARestart) {
    {
        DiskCache cache = make(4, 100 * entry_size());
        for (unsigned n = 0; n < 4; ++n) ASSERT_TRUE(cache.put(fingerprint(n), record(n)));
        // The fifth reading of the clock; the time is written to the file itself, which is how the
        // order survives a restart.
        ASSERT_TRUE(cache.get(fingerprint(0), key(0)).has_value());
    }
    struct stat status {};
    ASSERT_EQ(::stat(entry_path(0).c_str(), &status), 0);
    // Stored at 00:00:00 to 00:00:03, read at 00:00:04.
    EXPECT_EQ(status.st_mtim.tv_sec, sys_seconds(sys_days(2026y / January / 1) + 4s).time_since_epoch().count());

    // A new cache knows the ages only from the files' modification times.
    DiskCache restarted = make(4, 100 * entry_size());
    ASSERT_TRUE(restarted.put(fingerprint(4), record(4)));
    // 5 of 4 keep 3: entries 1 and 2 go, the read entry stays.
    EXPECT_TRUE(fs::exists(entry_path(0)));
    EXPECT_FALSE(fs::exists(entry_path(1)));
    EXPECT_FALSE(fs::exists(entry_path(2)));
    EXPECT_TRUE(fs::exists(entry_path(3)));
}

// Apart from notes.txt, the foreign names miss a pattern by a little: a further extension, a
// capital digit in the key, a dash where a temporary name has a dot, an underscore for the dash.
TEST_F(DiskCacheTest, LeftoverTemporaryFilesGoAtTheFirstOperationAndForeignFilesStay) {
    const std::string stem = fingerprint(1) + "-" + key(1);
    const std::set<std::string> foreign = {
        "notes.txt",
        stem + ".json.bak",
        fingerprint(1) + "-" + key(1).substr(0, 63) + "A.json",
        stem + "-1.tmp",
        fingerprint(1) + "_" + key(1) + ".json",
    };
    fs::create_directories(root);
    for (const std::string& name : foreign) test::write_file(root / name, cached_translation::to_json(record(1)));
    // Entry stem, two numbers and .tmp: the shape of the name that an unfinished store leaves
    // behind.
    test::write_file(root / (stem + ".4242.7.tmp"), "{\"half");
    // A directory under a proper entry name is neither counted nor deleted.
    fs::create_directory(root / (fingerprint(2) + "-" + key(2) + ".json"));

    DiskCache cache = make();
    // This first operation is what removes the temporary file.
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    std::set<std::string> expected = foreign;
    expected.insert(fingerprint(2) + "-" + key(2) + ".json");
    EXPECT_EQ(files(), expected);

    ASSERT_TRUE(cache.put(fingerprint(1), record(1)));
    cache.clear();
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    EXPECT_TRUE(logged().empty());
}

// Two fingerprints with the same three keys: removal goes by fingerprint and takes the entries of
// all keys stored under it.
TEST_F(DiskCacheTest, RemoveDeletesEveryEntryOfTheSourceTextAndNoOther) {
    DiskCache cache = make();
    for (unsigned n = 0; n < 3; ++n) {
        CachedTranslation entry = record(n);
        ASSERT_TRUE(cache.put(fingerprint(5), entry));
        ASSERT_TRUE(cache.put(fingerprint(6), entry));
    }
    // Starts with the removed fingerprint but is no entry name, so it must stay.
    const std::string sibling = fingerprint(5) + "-" + key(0) + ".json.bak";
    test::write_file(root / sibling, "kept");
    cache.remove(fingerprint(5));
    std::set<std::string> expected = {sibling};
    for (unsigned n = 0; n < 3; ++n) expected.insert(DiskCache::entry_name(fingerprint(6), key(n)));
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(cache.stats(), (CacheStats{3, 3 * entry_size()}));
    EXPECT_EQ(cache.get(fingerprint(5), key(0)), std::nullopt);
    EXPECT_TRUE(cache.get(fingerprint(6), key(0)).has_value());
    EXPECT_TRUE(logged().empty());
}

TEST_F(DiskCacheTest, RemoveAndClearOnAMissingFolderLogNothing) {
    DiskCache cache = make();
    cache.remove(fingerprint(1));
    cache.clear();
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(logged().empty());
}

TEST_F(DiskCacheTest, ClearEmptiesTheCache) {
    DiskCache cache = make();
    for (unsigned n = 0; n < 5; ++n) ASSERT_TRUE(cache.put(fingerprint(n), record(n)));
    cache.clear();
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(cache.get(fingerprint(1), key(1)), std::nullopt);
    ASSERT_TRUE(cache.put(fingerprint(1), record(1)));
    EXPECT_EQ(cache.stats(), (CacheStats{1, entry_size()}));
}

TEST_F(DiskCacheTest, UnusableFilesAreDiscardedAndLoggedOnce) {
    const std::string good = cached_translation::to_json(record(0));
    CachedTranslation blank = record(4, " \n ");
    const std::vector<std::string> contents = {
        replaced(good, "\"version\":1", "\"version\":2"),
        good.substr(0, good.size() / 2),                               // damaged
        "{\"history\":[]}",                                             // foreign
        cached_translation::to_json(record(99)),                        // another key than its name's
        cached_translation::to_json(blank),                             // blank translation
        good + good,                                                    // trailing text
    };
    for (unsigned n = 0; n < contents.size(); ++n) {
        std::string content = contents[n];
        // Each file carries its own name's key unless the case is about the key.
        if (n != 3) content = replaced(content, key(0), key(n));
        write_entry(n, content);
    }
    DiskCache cache = make();
    // All six count at first, because the index goes by file names; contents are looked at only
    // when an entry is read.
    EXPECT_EQ(cache.stats().entries, contents.size());
    for (unsigned n = 0; n < contents.size(); ++n) {
        EXPECT_EQ(cache.get(fingerprint(n), key(n)), std::nullopt) << n;
        EXPECT_FALSE(fs::exists(entry_path(n))) << n;
    }
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    // Six entries were discarded, but the same warning is logged a single time.
    EXPECT_EQ(logged(), std::vector<std::string>{warning("read", "unusable entry discarded")});
}

TEST_F(DiskCacheTest, AFileLargerThanAnyEntryIsNotReadIntoMemory) {
    const uint64_t size = entry_size();
    // Trailing spaces are allowed in an entry, so by its content this file would be usable. It is
    // 2 * size bytes long against a cap of 2 * size - 1, so its length alone makes it unusable.
    write_entry(1, cached_translation::to_json(record(1)) + std::string(size, ' '));
    DiskCache cache = make(10, 2 * size - 1);
    EXPECT_EQ(cache.get(fingerprint(1), key(1)), std::nullopt);
    EXPECT_FALSE(fs::exists(entry_path(1)));
    EXPECT_EQ(logged(), std::vector<std::string>{warning("read", "unusable entry discarded")});
}

// A file deleted by someone else is no error: the read finds nothing, and the entry leaves the
// count and the byte total.
TEST_F(DiskCacheTest, AVanishedFileIsSilentlyForgotten) {
    DiskCache cache = make();
    ASSERT_TRUE(cache.put(fingerprint(1), record(1)));
    fs::remove(entry_path(1));
    EXPECT_EQ(cache.get(fingerprint(1), key(1)), std::nullopt);
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    EXPECT_TRUE(logged().empty());
}

TEST_F(DiskCacheTest, LinksInTheFolderAreNeverFollowed) {
    const fs::path outside = dir / "outside.json";
    // The target holds a valid entry with the right key, so a read that followed the link would
    // come back with a hit.
    test::write_file(outside, cached_translation::to_json(record(1)));
    // Kept to show that the read does not set the target's time, as a read of a real entry does
    // for its file.
    const auto outside_time = fs::last_write_time(outside);
    fs::create_directories(root);
    fs::create_symlink(outside, entry_path(1));
    fs::create_symlink(outside, root / (fingerprint(2) + "-" + key(2) + ".1.1.tmp"));

    DiskCache cache = make();
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    EXPECT_EQ(cache.get(fingerprint(1), key(1)), std::nullopt);
    cache.remove(fingerprint(1));
    cache.clear();
    EXPECT_TRUE(fs::is_symlink(entry_path(1)));
    EXPECT_TRUE(fs::is_symlink(root / (fingerprint(2) + "-" + key(2) + ".1.1.tmp")));
    EXPECT_EQ(test::read_file(outside), cached_translation::to_json(record(1)));
    EXPECT_EQ(fs::last_write_time(outside), outside_time);
    // Only the read is logged; counting, removing and clearing pass over links in silence.
    EXPECT_EQ(logged(), std::vector<std::string>{warning("read", "FilesystemLoop")});
}

// A directory stands in the entry's place. Unlike unusable content, an error in reading does not
// delete anything, and the second failure of the same kind is not logged again.
TEST_F(DiskCacheTest, AnUnreadableEntryStaysAndIsLoggedWithItsKind) {
    fs::create_directories(entry_path(1));
    DiskCache cache = make();
    EXPECT_EQ(cache.get(fingerprint(1), key(1)), std::nullopt);
    EXPECT_EQ(cache.get(fingerprint(1), key(1)), std::nullopt);
    EXPECT_TRUE(fs::is_directory(entry_path(1)));
    EXPECT_EQ(logged(), std::vector<std::string>{warning("read", "IsADirectory")});
}

// Fails the chosen step of an entry write with the chosen error.
class FailingCalls final : public files::FileSystemCalls {
public:
    // An errno value, like the next one; 0 lets the step go through.
    int write_error = 0;
    int rename_error = 0;
    std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) override {
        if (write_error != 0) return std::unexpected(IoError::from_errno(write_error));
        return FileSystemCalls::write_all(fd, bytes);
    }
    std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
        if (rename_error != 0) return std::unexpected(IoError::from_errno(rename_error));
        return FileSystemCalls::rename(from, to);
    }
};

TEST_F(DiskCacheTest, AFailedWriteKeepsTheOldEntryAndLeavesNoTemporaryFile) {
    FailingCalls calls;
    DiskCache cache = make(DiskCache::default_max_entries, DiskCache::default_max_bytes, calls);
    ASSERT_TRUE(cache.put(fingerprint(1), record(1, "old")));
    // Fails the replacement of an old entry as well as a first store; both give the same warning,
    // which is logged once.
    calls.write_error = ENOSPC;
    EXPECT_FALSE(cache.put(fingerprint(1), record(1, "new")));
    EXPECT_FALSE(cache.put(fingerprint(2), record(2, "new")));
    calls.write_error = 0;
    // Now the bytes are written and the last step fails, so the finished temporary file has to be
    // removed too. The different reason brings a second warning.
    calls.rename_error = EXDEV;
    EXPECT_FALSE(cache.put(fingerprint(1), record(1, "new")));
    EXPECT_EQ(files(), std::set<std::string>{DiskCache::entry_name(fingerprint(1), key(1))});
    EXPECT_EQ(cache.get(fingerprint(1), key(1))->translated_text, "old");
    EXPECT_EQ(cache.stats(), (CacheStats{1, entry_size("old")}));
    EXPECT_EQ(logged(), (std::vector<std::string>{warning("write", "StorageFull"), warning("write", "CrossesDevices")}));
}

// The parent of the cache folder is a plain file, so the folder cannot be made for either store,
// and the shared warning is logged once.
TEST_F(DiskCacheTest, AFolderThatCannotBeCreatedIsLogged) {
    test::write_file(dir / "file", "");
    DiskCache cache(dir / "file" / "cache.v2", 10, 1000, clock);
    EXPECT_FALSE(cache.put(fingerprint(1), record(1)));
    EXPECT_FALSE(cache.put(fingerprint(2), record(2)));
    EXPECT_EQ(logged(), std::vector<std::string>{warning("write", "NotADirectory")});
}

// A text of its own for every key, of varied length, so that a read of the wrong file shows.
std::string own_text(unsigned id) {
    // id 1 gives "1 " and 38 times 'b', id 10 gives "10 " and 71 times 'k'; the leading number
    // makes the texts differ even where letter and length agree.
    return fmt::format("{} {}", id, std::string(1 + (id * 37) % 300, static_cast<char>('a' + id % 26)));
}

TEST_F(DiskCacheTest, ConcurrentOperationsKeepTheIndexWholeAndEachReadItsOwnEntry) {
    // Four threads store 40 entries each, 160 in all, against a cap of 50, so eviction goes on
    // while others store and read.
    DiskCache cache = make(50, DiskCache::default_max_bytes);
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (unsigned n = 0; n < 40; ++n) {
                const unsigned id = t * 100 + n;
                EXPECT_TRUE(cache.put(fingerprint(id), record(id, own_text(id))));
                // Its own entry and one another thread stored or is storing; either may be evicted.
                const unsigned other = ((t + 1) % 4) * 100 + n;
                for (const unsigned wanted : {id, other}) {
                    if (auto entry = cache.get(fingerprint(wanted), key(wanted))) {
                        EXPECT_EQ(*entry, record(wanted, own_text(wanted))) << wanted;
                    }
                }
                (void)cache.stats();
            }
        });
    }
    // Destroying the jthreads joins them, so the counts below are taken when nothing else is
    // running.
    threads.clear();
    const CacheStats stats = cache.stats();
    EXPECT_LE(stats.entries, 50u);
    EXPECT_EQ(stats.entries, files().size());
    uint64_t bytes = 0;
    for (const std::string& name : files()) {
        // The fingerprint is the id in hexadecimal with leading zeros, so the id can be read back
        // from the name.
        const auto id = static_cast<unsigned>(std::stoul(name.substr(0, DiskCache::fingerprint_length), nullptr, 16));
        bytes += entry_size(own_text(id));
        ASSERT_EQ(name, DiskCache::entry_name(fingerprint(id), key(id)));
        EXPECT_EQ(cache.get(fingerprint(id), key(id)), record(id, own_text(id))) << name;
    }
    // The running total must equal the sizes of what is in the folder; an update lost between
    // threads would show here.
    EXPECT_EQ(stats.bytes, bytes);
}

TEST(DiskCacheNames, EntryStemsAndKindNames) {
    // 97 characters: the fingerprint at 0 to 31, the dash at 32, the key at 33 to 96. The changes
    // below hit each of these parts.
    const std::string stem = fingerprint(10) + "-" + key(11);
    EXPECT_TRUE(DiskCache::is_entry_stem(stem));
    EXPECT_FALSE(DiskCache::is_entry_stem(std::string(stem).replace(32, 1, "_")));
    EXPECT_FALSE(DiskCache::is_entry_stem(std::string(stem).replace(0, 1, "A")));
    EXPECT_FALSE(DiskCache::is_entry_stem(std::string(stem).replace(96, 1, "g")));
    // The bytes on either side of the two hexadecimal ranges, and one with the high bit set.
    for (const auto& [byte, hex] : std::vector<std::pair<std::string, bool>>{
             {"0", true}, {"9", true}, {"a", true}, {"f", true}, {"/", false}, {":", false}, {"`", false},
             {"g", false}, {"\xB0", false}, {"\xE1", false}}) {
        // 0xB0 and 0xE1 are '0' and 'a' with the high bit set, so a check that dropped that bit
        // would let them pass. Positions 5 and 60 test the fingerprint and the key.
        EXPECT_EQ(DiskCache::is_entry_stem(std::string(stem).replace(5, 1, byte)), hex) << byte;
        EXPECT_EQ(DiskCache::is_entry_stem(std::string(stem).replace(60, 1, byte)), hex) << byte;
    }
    const std::string temporary = DiskCache::temp_name(stem + ".json");
    EXPECT_TRUE(temporary.starts_with(fmt::format("{}.{}.", stem, ::getpid())));
    EXPECT_TRUE(DiskCache::is_temporary_file_name(temporary));
    // Asking again for the same entry gives another name, so two stores of one entry do not share
    // a temporary file.
    EXPECT_NE(DiskCache::temp_name(stem + ".json"), temporary);
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(ENOSPC)), "StorageFull");
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(EACCES)), "PermissionDenied");
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(ENOTDIR)), "NotADirectory");
    // An error number without a kind of its own is Uncategorized, while an error made from a
    // message is Other.
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(EHWPOISON)), "Uncategorized");
    EXPECT_EQ(io_error_kind_name(IoError::other("no parent folder")), "Other");
}

}  // namespace
}  // namespace vellumary
