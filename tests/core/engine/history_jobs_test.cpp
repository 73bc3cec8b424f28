/*
 * Calls the history jobs directly on the test's thread, without an engine, against a real file in
 * a temporary folder. A job changes the store, which keeps the list newest first and writes it to
 * disk. Deleting, restoring, clearing and loading then post a HistoryChanged with the caller's
 * request number and the resulting list, while recording posts nothing. The tests compare the
 * posted list, the file itself and the number of renames, which stands still when nothing is
 * written. A second fixture adds a memory cache over a disk cache, because deleting an entry also
 * removes the translations cached for its source.
 */
#include "core/engine/history_jobs.h"

#include <gtest/gtest.h>

#include "core/cache/disk_cache.h"
#include "core/cache/memory_cache.h"
#include "core/history/history_file.h"
#include "core/history/history_store.h"
#include "core/translate/cache_key.h"
#include "core/history/history_support.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using test::at_second;
using test::history_entry;

std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.id);
    return out;
}

// The order of the members matters: history is built by make_store, which reads path and takes the
// address of calls, so both must be initialised before it.
class HistoryJobs : public testing::Test {
protected:
    test::TempDir dir;
    fs::path path = dir / "history.v2.json";
    test::CountingCalls calls;
    test::CapturedLog log{log::Level::Info};
    EventQueue events{[](const AppEvent&) {}};
    std::shared_ptr<HistoryStore> history = make_store();

    // Each call gives a new store over the same file, which is how a test imitates a restart. They
    // all share one call counter.
    [[nodiscard]] std::shared_ptr<HistoryStore> make_store() {
        return std::make_shared<HistoryStore>(HistoryPlaces{path, std::nullopt, false}, HistorySeams{&calls});
    }
    [[nodiscard]] std::vector<std::string> file_ids() const {
        // Reads the file again instead of asking the store, so the result shows what was really
        // saved.
        auto read = history::read_history(test::read_file(path));
        EXPECT_TRUE(read);
        return read ? ids(*read) : std::vector<std::string>{};
    }
    // The one HistoryChanged posted since the last call.
    [[nodiscard]] AppEvent::HistoryChanged reported() {
        auto drained = events.drain();
        EXPECT_EQ(drained.size(), 1U);
        // A missing report has already failed the check above. Returning an empty value avoids
        // calling back() on an empty vector.
        if (drained.empty()) return {};
        return *drained.back().get_if<AppEvent::HistoryChanged>();
    }
};

TEST_F(HistoryJobs, ARepeatOfTheNewestEntryIsDroppedAndAnythingElseIsRecorded) {
    engine::record_translation_job(*history, history_entry("1", "a"));
    engine::record_translation_job(*history, history_entry("2", "a"));
    EXPECT_EQ(file_ids(), std::vector<std::string>({"1"})) << "same source, translation and provider";
    engine::record_translation_job(*history, history_entry("3", "a", "Gemini"));
    HistoryEntry improved = history_entry("4", "a", "Gemini");
    // Entry 4 differs from entry 3 only in its kind and target language, so it still counts as a
    // repeat and is dropped.
    improved.was_improvement = true;
    improved.target_language = "fr";
    engine::record_translation_job(*history, improved);
    EXPECT_EQ(file_ids(), std::vector<std::string>({"3", "1"})) << "languages and kind are not compared";
    engine::record_translation_job(*history, history_entry("5", "b"));
    // Source "a" is already in the list, but the newest entry is now "b". Only the newest is
    // compared, so this one is recorded.
    engine::record_translation_job(*history, history_entry("6", "a"));
    EXPECT_EQ(file_ids(), std::vector<std::string>({"6", "5", "3", "1"}));
    EXPECT_TRUE(events.drain().empty()) << "recording reports nothing";
}

// The limit is 20,000 UTF-16 units, and a text of exactly that length is kept. Byte counts would
// give other results for the two non-ASCII cases.
TEST_F(HistoryJobs, TheLengthLimitCountsUtf16UnitsAndAnOverLongTranslationCostsNoLoad) {
    struct Case {
        std::string text;
        bool kept;
    };
    const std::vector<Case> cases = {
        {std::string(20'000, 'x'), true},
        {std::string(20'001, 'x'), false},
        {[] {
             std::string astral;
             // Four bytes of UTF-8 outside the basic plane take two UTF-16 units, so 10,001
             // characters make 20,002 units and go over the limit.
             for (int i = 0; i < 10'001; ++i) astral += "\xF0\x9F\x98\x80";
             return astral;
         }(),
         false},
        {[] {
             std::string bmp;
             // Three bytes of UTF-8 but one UTF-16 unit each: 60,000 bytes are exactly 20,000
             // units and still fit.
             for (int i = 0; i < 20'000; ++i) bmp += "\xE6\x97\xA5";
             return bmp;
         }(),
         true},
    };
    test::write_file(path, "[");  // unparsable: a load would set it aside
    for (const Case& item : cases) {
        // The first pass sends only the texts that are too long, since one that fits would load
        // the broken file.
        if (item.kept) continue;
        HistoryEntry entry = history_entry("long");
        entry.translated_text = item.text;
        engine::record_translation_job(*history, entry);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "nothing was loaded, so nothing was set aside";
    EXPECT_EQ(log.tagged().back(),
              "info vellumary_core::history translation of 1.15's history limit exceeded: kept out of the history");
    // Clears the way for the second pass, which starts from a missing file and so from an empty
    // history.
    fs::remove(path);
    for (size_t index = 0; index < cases.size(); ++index) {
        HistoryEntry entry = history_entry(fmt::format("case-{}", index), fmt::format("source {}", index));
        entry.translated_text = cases[index].text;
        engine::record_translation_job(*history, entry);
    }
    // Cases 1 and 2 are too long. Cases 3 and 0 remain, newest first.
    EXPECT_EQ(file_ids(), std::vector<std::string>({"case-3", "case-0"}));
}

TEST_F(HistoryJobs, The201stRecordingDropsTheOldest) {
    // The source differs each time, or the entries would be dropped as repeats. Ids 0 to 200 are
    // recorded, the list holds 200, and id 0 falls off the end.
    for (int i = 0; i < 201; ++i) engine::record_translation_job(*history, history_entry(std::to_string(i), std::to_string(i)));
    const auto kept = file_ids();
    ASSERT_EQ(kept.size(), 200U);
    EXPECT_EQ(kept.front(), "200");
    EXPECT_EQ(kept.back(), "1");
}

TEST_F(HistoryJobs, ADeletedEntryIsRestoredAtItsPlaceByTimeAndOnlyOnce) {
    engine::record_translation_job(*history, history_entry("old", "a", "OpenAI", at_second(10)));
    engine::record_translation_job(*history, history_entry("mid", "b", "OpenAI", at_second(20)));
    engine::record_translation_job(*history, history_entry("same", "c", "OpenAI", at_second(20)));
    engine::record_translation_job(*history, history_entry("new", "d", "OpenAI", at_second(30)));
    // The list reads new, same, mid, old at this point, so index 2 is "mid". The copy is taken
    // before the delete because the restore needs the whole entry.
    const HistoryEntry mid = history->snapshot()[2];
    engine::delete_history_entry_job(*history, "mid", mid.source_text, 7, nullptr, events);
    const auto after_delete = reported();
    EXPECT_EQ(after_delete.request, 7U);
    EXPECT_EQ(ids(after_delete.entries), std::vector<std::string>({"new", "same", "old"}));
    engine::restore_history_entry_job(*history, mid, 8, events);
    EXPECT_EQ(ids(reported().entries), std::vector<std::string>({"new", "same", "mid", "old"}))
        << "an entry of the same time stays in front";
    // The id is already in the list, so nothing is added, but the caller still gets its report.
    engine::restore_history_entry_job(*history, mid, 9, events);
    EXPECT_EQ(ids(reported().entries), std::vector<std::string>({"new", "same", "mid", "old"}));
    EXPECT_EQ(file_ids(), std::vector<std::string>({"new", "same", "mid", "old"}));
    engine::restore_history_entry_job(*history, history_entry("oldest", "e", "OpenAI", at_second(1)), 10, events);
    EXPECT_EQ(ids(reported().entries).back(), "oldest");
}

TEST_F(HistoryJobs, AnEntryOlderThanAFullListIsNotRestoredButTheListIsReported) {
    for (int i = 0; i < 200; ++i) {
        // The times run from second 100 for id 0 to second 299 for id 199, which fills the list to
        // its limit.
        engine::record_translation_job(*history, history_entry(std::to_string(i), std::to_string(i), "OpenAI", at_second(100 + i)));
    }
    const int renames = calls.renames;
    // Second 99 would put this entry at place 201, beyond the limit. It is left out, and the
    // unchanged rename count shows that no file was written.
    engine::restore_history_entry_job(*history, history_entry("older", "x", "OpenAI", at_second(99)), 3, events);
    const auto report = reported();
    EXPECT_EQ(report.entries.size(), 200U);
    EXPECT_EQ(report.entries.back().id, "0");
    EXPECT_EQ(calls.renames, renames);
    // Second 150 belongs in the middle of the list. Adding it makes 201 entries, so id 0 is pushed
    // out and id 1 becomes the last.
    engine::restore_history_entry_job(*history, history_entry("newer", "y", "OpenAI", at_second(150)), 4, events);
    const auto placed = reported();
    ASSERT_EQ(placed.entries.size(), 200U);
    EXPECT_EQ(placed.entries.back().id, "1") << "the oldest goes to make room";
}

TEST_F(HistoryJobs, ClearingAnEmptyHistoryWritesNothingAndStillEmptiesTheCache) {
    auto cache = std::make_shared<MemoryCache>();
    CachedTranslation cached;
    cached.key = std::string(64, 'a');
    cached.translated_text = "Hello";
    cache->put(cache_key::source_fingerprint("Hallo"), cached);
    // The cache is emptied whether or not there is any history to clear. The caller passes a plain
    // pointer, and null, as further down, means there is no cache to empty.
    engine::clear_history_job(*history, 5, cache.get(), events);
    EXPECT_TRUE(reported().entries.empty());
    EXPECT_EQ(cache->stats().entries, 0U);
    EXPECT_FALSE(fs::exists(path));
    engine::record_translation_job(*history, history_entry("a"));
    engine::clear_history_job(*history, 6, nullptr, events);
    EXPECT_TRUE(reported().entries.empty());
    // Clearing a history that had entries leaves a file with an empty list and does not delete the
    // file.
    EXPECT_EQ(test::read_file(path), "[]");
}

TEST_F(HistoryJobs, LoadingReportsTheListWithTheRequestToken) {
    engine::record_translation_job(*history, history_entry("a"));
    engine::load_history_job(*history, 42, events);
    const auto report = reported();
    EXPECT_EQ(report.request, 42U);
    EXPECT_EQ(ids(report.entries), std::vector<std::string>({"a"}));
}

// The disk cache is declared before the memory cache that is built on it, and both after dir from
// the base class.
class HistoryDelete : public HistoryJobs {
protected:
    fs::path cache_root = dir / "cache.v2";
    std::shared_ptr<DiskCache> disk = make_disk();
    std::shared_ptr<MemoryCache> cache = std::make_shared<MemoryCache>(MemoryCache::default_capacity, disk);

    // Used a second time in the restart test, where a new object over the same folder shows what
    // really reached the disk.
    [[nodiscard]] std::shared_ptr<DiskCache> make_disk() const {
        return std::make_shared<DiskCache>(cache_root, DiskCache::default_max_entries, DiskCache::default_max_bytes,
                                           system_cache_clock());
    }
    static CachedTranslation translation(char key, std::string text) {
        CachedTranslation made;
        // The letter stands for a whole key: 'a' becomes 64 times "a", the same form that cached()
        // looks up.
        made.key = std::string(64, key);
        made.provider = "OpenAI";
        made.translated_text = std::move(text);
        return made;
    }
    // Stores the translation in memory and on disk, as the engine's store job does.
    void store(std::string_view source, const CachedTranslation& entry) {
        const std::string fingerprint = cache_key::source_fingerprint(source);
        cache->put(fingerprint, entry);
        ASSERT_TRUE(disk->put(fingerprint, entry));
    }
    [[nodiscard]] bool cached(std::string_view source, char key) {
        // The look-up asks the disk when memory has no answer, so false means that the translation
        // is gone from both.
        return cache->lookup(cache_key::source_fingerprint(source), std::string(64, key)).has_value();
    }
};

TEST_F(HistoryDelete, TheEntryAndItsCachedTranslationsGoFromMemoryAndDiskAndStayGoneAfterARestart) {
    engine::record_translation_job(*history, history_entry("keep", "Guten Tag"));
    engine::record_translation_job(*history, history_entry("gone", "Hallo"));
    store("Hallo", translation('a', "Hello"));
    // A second translation of the same source under another key. The delete works by source and
    // not by key, so it has to take both.
    store("Hallo", translation('b', "Bonjour"));
    store("Guten Tag", translation('c', "Good day"));

    engine::delete_history_entry_job(*history, "gone", "Hallo", 1, cache.get(), events);
    EXPECT_EQ(ids(reported().entries), std::vector<std::string>({"keep"}));
    EXPECT_FALSE(cached("Hallo", 'a'));
    EXPECT_FALSE(cached("Hallo", 'b'));
    EXPECT_TRUE(cached("Guten Tag", 'c'));

    // A later start: a new store, a new disk cache over the same folder, an empty memory cache.
    auto restarted = make_store();
    // Checks that the delete was saved and did not just change the list in memory.
    EXPECT_EQ(ids(restarted->snapshot()), std::vector<std::string>({"keep"}));
    auto disk_again = make_disk();
    EXPECT_FALSE(disk_again->get(cache_key::source_fingerprint("Hallo"), std::string(64, 'a')));
    EXPECT_FALSE(disk_again->get(cache_key::source_fingerprint("Hallo"), std::string(64, 'b')));
    EXPECT_TRUE(disk_again->get(cache_key::source_fingerprint("Guten Tag"), std::string(64, 'c')));
}

TEST_F(HistoryDelete, AnUnknownIdWritesNothingButStillRemovesTheCachedTranslations) {
    engine::record_translation_job(*history, history_entry("a", "other"));
    store("Hallo", translation('a', "Hello"));
    // Counted after the recording, so any later rename could only come from the delete.
    const int renames = calls.renames;
    // No entry has this id, yet the source text alone is enough to clear the cache. The two halves
    // of the job do not depend on each other.
    engine::delete_history_entry_job(*history, "missing", "Hallo", 2, cache.get(), events);
    EXPECT_EQ(ids(reported().entries), std::vector<std::string>({"a"}));
    EXPECT_EQ(calls.renames, renames);
    EXPECT_FALSE(cached("Hallo", 'a'));
}

// A CR LF pair and a single CR count as one LF in the fingerprint, so both spellings of the text
// have the same one. Deleting by the LF form therefore also removes what was stored under the
// other.
TEST_F(HistoryDelete, CrLfAndLfSourcesShareTheirCachedTranslations) {
    store("eins\r\nzwei\rdrei", translation('a', "one"));
    store("eins\nzwei\ndrei", translation('b', "one"));
    engine::delete_history_entry_job(*history, "x", "eins\nzwei\ndrei", 3, cache.get(), events);
    (void)reported();
    EXPECT_FALSE(cached("eins\r\nzwei\rdrei", 'a'));
    EXPECT_FALSE(cached("eins\nzwei\ndrei", 'b'));
}

TEST(MemoryCacheForget, ADiskHitReadBeforeTheRemovalIsNotPutBack) {
    // A disk that answers with the old entry once the removal has started.
    struct StaleDisk final : CacheBackend {
        MemoryCache* memory = nullptr;
        CachedTranslation entry;
        std::optional<CachedTranslation> get(std::string_view, std::string_view) override {
            // Plays the race on a single thread by calling back into the memory cache in the
            // middle of its look-up. This needs a look-up that does not hold a plain mutex while
            // it asks the disk.
            memory->forget_source("fp");  // the removal overtakes the look-up
            return entry;
        }
        bool put(std::string_view, const CachedTranslation&) override { return true; }
        void remove(std::string_view) override {}
        void clear() override {}
        CacheStats stats() override { return {}; }
    };
    auto disk = std::make_shared<StaleDisk>();
    disk->entry.key = "k";
    disk->entry.translated_text = "old";
    MemoryCache memory(10, disk);
    // The two refer to each other, so this pointer can only be set once the memory cache exists.
    // It does not own the cache.
    disk->memory = &memory;
    EXPECT_TRUE(memory.lookup("fp", "k")) << "the look-up still gets its answer";
    // Unlike lookup, get does not fall back to the disk, so it shows whether the outdated entry
    // was put back into memory.
    EXPECT_FALSE(memory.get("k")) << "but memory does not keep it";
}

}  // namespace
}  // namespace vellumary
