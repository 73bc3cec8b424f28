#include "core/history/history_store.h"

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "core/history/history_file.h"
#include "core/history/history_ids.h"
#include "core/engine/history_jobs.h"
#include "history_support.h"
#include "support/pipe_guard.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// 2026-03-14 10:26:53 local time, the stamp of every set-aside copy made here.
system_clock::time_point copy_time() {
    // tm counts years from 1900 and months from 0, so 126 and 2 mean March 2026. With tm_isdst at
    // -1 mktime works out daylight saving itself, so the local time holds in whatever zone the
    // tests run.
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 14;
    local.tm_hour = 10;
    local.tm_min = 26;
    local.tm_sec = 53;
    local.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&local));
}

// The first name tried, from the local time above. If it is taken, -1 to -99 are appended in turn.
constexpr std::string_view copy_name = "history.v2.json.bak-20260314-102653";

// The store keeps a pointer to calls, so calls must outlive it. It does, because the stores are
// locals of the test bodies and the fixture is destroyed after them.
class HistoryStoreTest : public testing::Test {
protected:
    test::TempDir dir;
    fs::path path = dir / "history.v2.json";
    test::CountingCalls calls;
    test::CapturedLog log{log::Level::Info};

    [[nodiscard]] std::shared_ptr<HistoryStore> store() {
        return std::make_shared<HistoryStore>(HistoryPlaces{path, std::nullopt, false},
                                              HistorySeams{&calls, [] { return copy_time(); }});
    }
    // Sorted because directory iteration has no defined order. The bare prefix also finds numbered
    // copies and any copy left half made.
    [[nodiscard]] std::vector<std::string> copies() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(dir.path())) {
            const std::string name = item.path().filename().string();
            if (name.starts_with("history.v2.json.bak-")) names.push_back(name);
        }
        std::ranges::sort(names);
        return names;
    }
};

// entries keeps its default 0 for unparsable content, since one bad entry discards the whole list
// rather than just itself.
struct FileCase {
    std::string_view what;
    std::string content;
    bool parsable;
    size_t entries = 0;
};

TEST_F(HistoryStoreTest, FilesLoadOrAreSetAsideByTheReadersRules) {
    const std::string bom = "\xEF\xBB\xBF";
    // The reader forgives what is absent or unknown: missing members take defaults, extra ones are
    // skipped, null counts as an empty list and one byte-order mark is allowed. It rejects what is
    // ambiguous or of the wrong kind: repeated members, null or mistyped values, a second mark, or
    // anything after the list.
    const std::vector<FileCase> cases = {
        {"null", "null", true, 0},
        {"an empty list", "[]", true, 0},
        {"white space around", " \r\n\t[]\n ", true, 0},
        {"a byte-order mark", bom + "[" + test::entry_json("a") + "]", true, 1},
        {"an unknown member of any value", "[" + test::entry_json("a", R"(,"extra":{"x":[null]})") + "]", true, 1},
        {"an entry of no members", "[{}]", true, 1},
        {"a repeated member", "[" + test::entry_json("a", R"(,"provider":"Gemini")") + "]", false},
        {"a null text", "[" + test::entry_json("a", R"(,"source_text":null)") + "]", false},
        {"a null id", R"([{"id":null}])", false},
        {"a flag as text", "[" + test::entry_json("a", R"(,"was_improvement":"true")") + "]", false},
        {"a time that is no RFC 3339", R"([{"timestamp_utc":"2026-01-01 10:00"}])", false},
        {"an entry as an array", R"([["a"]])", false},
        {"an object at the top", R"({"entries":[]})", false},
        {"trailing characters", "[]x", false},
        {"a byte-order mark twice", bom + bom + "[]", false},
        {"a cut-off list", "[" + test::entry_json("a"), false},
        {"an empty file", "", false},
    };
    for (const FileCase& file : cases) {
        SCOPED_TRACE(file.what);
        // The clock stands still, so a copy left by the previous case would occupy the expected
        // name and push this one to -1.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        test::write_file(path, file.content);
        auto history = store();
        EXPECT_EQ(history->snapshot().size(), file.entries);
        // Holds for the unparsable cases too, because their content has been kept in a copy.
        EXPECT_TRUE(history->hold().may_write());
        EXPECT_EQ(test::read_file(path), file.content) << "a load never rewrites the file";
        if (file.parsable) {
            EXPECT_TRUE(copies().empty());
        } else {
            ASSERT_EQ(copies(), std::vector<std::string>{std::string(copy_name)});
            EXPECT_EQ(test::read_file(dir / copy_name), file.content);
        }
    }
}

TEST_F(HistoryStoreTest, AMissingFileGivesAnEmptyWritableHistoryAndWritesOnlyAtTheFirstChange) {
    auto history = store();
    EXPECT_TRUE(history->snapshot().empty());
    EXPECT_FALSE(fs::exists(path));
    // Runs on the calling thread, so the file can be read back on the next line.
    engine::record_translation_job(*history, test::history_entry("a"));
    const auto written = history::read_history(test::read_file(path));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 1U);
}

TEST_F(HistoryStoreTest, AnEntryWithoutMembersTakesTheDefaults) {
    test::write_file(path, "[{}]");
    const auto entries = store()->snapshot();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].timestamp_utc, UtcTime{});
    // 36 characters are the 32 hex digits and 4 hyphens of a UUID.
    EXPECT_EQ(entries[0].id.size(), 36U) << "the missing id was replaced";
    EXPECT_TRUE(entries[0].source_text.empty());
    EXPECT_FALSE(entries[0].was_improvement);
}

TEST_F(HistoryStoreTest, ALongFileLoadsItsFirst200AndTheNextSaveWrites200) {
    std::string content = "[";
    // The comma goes before each entry but the first, as a trailing one would make the file
    // unparsable.
    for (int i = 0; i < 250; ++i) content += (i ? "," : "") + test::entry_json(fmt::format("id-{}", i));
    test::write_file(path, content + "]");
    auto history = store();
    auto entries = history->snapshot();
    ASSERT_EQ(entries.size(), 200U);
    EXPECT_EQ(entries.front().id, "id-0");
    EXPECT_EQ(entries.back().id, "id-199");
    // New entries go to the front, so at the limit of 200 this one pushes out id-199 and id-198
    // becomes the last.
    engine::record_translation_job(*history, test::history_entry("new", "other"));
    const auto written = history::read_history(test::read_file(path));
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 200U);
    EXPECT_EQ(written->front().id, "new");
    EXPECT_EQ(written->back().id, "id-198");
}

TEST_F(HistoryStoreTest, BlankAndRepeatedIdsAreRepairedAndTheFirstOccurrenceKeepsItsId) {
    // The doubled backslashes reach the file as JSON escapes, which decode to an ideographic space
    // and a tab, so the fourth id counts as blank. The first and third are equal; the last differs
    // from them by its leading space.
    test::write_file(path, "[" + test::entry_json("same") + "," + test::entry_json("") + "," +
                               test::entry_json("same") + "," + test::entry_json(" \\u3000\\t") + "," +
                               test::entry_json(" same") + "]");
    const auto entries = store()->snapshot();
    ASSERT_EQ(entries.size(), 5U);
    EXPECT_EQ(entries[0].id, "same");
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // mark of the standard UUID variant.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (size_t index : {1U, 2U, 3U}) EXPECT_TRUE(std::regex_match(entries[index].id, uuid)) << entries[index].id;
    EXPECT_EQ(entries[4].id, " same") << "an id that is not blank is compared untrimmed";
    EXPECT_NE(entries[1].id, entries[2].id);
}

TEST_F(HistoryStoreTest, ATimeWithAnOffsetLoadsInUtcAndIsWrittenBackWithMilliseconds) {
    test::write_file(path, R"([{"id":"a","timestamp_utc":"2025-03-14T10:26:53.5894+01:00"}])");
    auto history = store();
    const auto entries = history->snapshot();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(time_text::write_utc(entries[0].timestamp_utc), "2025-03-14T09:26:53.589Z");
    // Memory keeps the full .5894 s as 589'400'000 ns; only the written text is reduced to three
    // digits.
    EXPECT_EQ((entries[0].timestamp_utc.time_since_epoch() % std::chrono::seconds(1)).count(), 589'400'000);
    engine::record_translation_job(*history, test::history_entry("b"));
    EXPECT_NE(test::read_file(path).find(R"("timestamp_utc":"2025-03-14T09:26:53.589Z")"), std::string::npos);
}

TEST_F(HistoryStoreTest, TimesOfAnyFourDigitYearLoadAndAreWrittenBackAsTheyWere) {
    // A signed 64-bit count of nanoseconds from 1970 reaches about 292 years either way, so none
    // of these years would fit. A wrapped value would show in the order checks below, which expect
    // 0001 before 1600 before 9999.
    test::write_file(path, R"([{"id":"a","timestamp_utc":"0001-01-01T00:00:00Z"},)"
                           R"({"id":"b","timestamp_utc":"9999-12-31T23:59:59.999Z"},)"
                           R"({"id":"c","timestamp_utc":"1600-06-30T12:00:00.25+01:00"}])");
    auto history = store();
    const auto entries = history->snapshot();
    ASSERT_EQ(entries.size(), 3U) << "the file was not set aside";
    EXPECT_TRUE(copies().empty());
    EXPECT_LT(entries[0].timestamp_utc, entries[2].timestamp_utc);
    EXPECT_LT(entries[2].timestamp_utc, entries[1].timestamp_utc);
    // Any change saves the whole list, which is how the three loaded times get written back. The
    // third loses its offset: 12:00 at +01:00 becomes 11:00Z.
    engine::record_translation_job(*history, test::history_entry("new", "other", "OpenAI", test::at_second(0)));
    const std::string written = test::read_file(path);
    for (std::string_view text : {R"("id":"a","timestamp_utc":"0001-01-01T00:00:00.000Z")",
                                  R"("id":"b","timestamp_utc":"9999-12-31T23:59:59.999Z")",
                                  R"("id":"c","timestamp_utc":"1600-06-30T11:00:00.250Z")"}) {
        EXPECT_NE(written.find(text), std::string::npos) << text;
    }
}

TEST_F(HistoryStoreTest, TheFileIsOneCompactArrayWithMembersInEntryOrder) {
    HistoryEntry entry = test::history_entry("id-1", "Zeile \"eins\"\n\\ \x01 Grüße", "Claude",
                                             test::at_second(3661) + std::chrono::nanoseconds(123'456'789));
    entry.translated_text = "日本語";
    entry.was_improvement = true;
    EXPECT_EQ(history::serialize({}), "[]");
    EXPECT_EQ(history::serialize({entry, test::history_entry("id-2", "b")}),
              R"([{"id":"id-1","timestamp_utc":"2026-01-01T01:01:01.123Z","provider":"Claude",)"
              R"("detected_language":"de","target_language":"en","source_text":"Zeile \"eins\"\n\\ \u0001 Grüße",)"
              R"("translated_text":"日本語","was_improvement":true},)"
              R"({"id":"id-2","timestamp_utc":"1970-01-01T00:00:00.000Z","provider":"OpenAI",)"
              R"("detected_language":"de","target_language":"en","source_text":"b","translated_text":"Hello b",)"
              R"("was_improvement":false}])");
    // A save and a load lose whatever is below a millisecond: 123'456'789 ns returns as 123 ms.
    const auto read = history::read_history(history::serialize({entry}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(0).source_text, entry.source_text);
    EXPECT_EQ(read->at(0).timestamp_utc, test::at_second(3661) + std::chrono::milliseconds(123));
}

TEST_F(HistoryStoreTest, AnUnparsableFileIsCopiedToTheNextFreeNameAndTheNextChangeReplacesIt) {
    test::write_file(path, "[damaged");
    // Occupies the first copy name, which must be passed over and not overwritten.
    test::write_file(dir / copy_name, "an earlier copy");
    auto history = store();
    EXPECT_TRUE(history->snapshot().empty());
    EXPECT_EQ(test::read_file(dir / copy_name), "an earlier copy");
    EXPECT_EQ(test::read_file(dir / (std::string(copy_name) + "-1")), "[damaged");
    const auto lines = log.tagged();
    // Exactly two lines in this order: why the file was not used, then where it was kept.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("warn vellumary_core::history history " + path.string() + " unparsable ("))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("), empty history used"));
    EXPECT_EQ(lines[1], "warn vellumary_core::history unusable history kept as " +
                            (dir / (std::string(copy_name) + "-1")).string());
    // The damaged text survives in the copy, so the save may now replace the original with a list
    // of one.
    engine::record_translation_job(*history, test::history_entry("a"));
    EXPECT_EQ(history::read_history(test::read_file(path))->size(), 1U);
}

TEST_F(HistoryStoreTest, AnUnreadableFileIsSetAsideToo) {
    test::write_file(path, "[]");
    // Makes the store's read fail although the file itself is intact. The copy does not depend on
    // that read, so it succeeds and writing stays allowed.
    calls.read_error = EIO;
    auto history = store();
    EXPECT_TRUE(history->snapshot().empty());
    EXPECT_TRUE(history->hold().may_write());
    EXPECT_EQ(copies(), std::vector<std::string>{std::string(copy_name)});
    ASSERT_FALSE(log.tagged().empty());
    EXPECT_TRUE(log.tagged()[0].ends_with("not readable (" + std::string(std::strerror(EIO)) + "), empty history used"));
}

TEST_F(HistoryStoreTest, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver) {
    test::write_file(path, "{damaged");
    test::write_file(dir / copy_name, "");
    // With the bare name above, all 100 possible copy names are now taken.
    for (int n = 1; n <= 99; ++n) test::write_file(dir / fmt::format("{}-{}", copy_name, n), "");
    auto history = store();
    EXPECT_TRUE(history->snapshot().empty());
    EXPECT_FALSE(history->hold().may_write());
    EventQueue events([](const AppEvent&) {});
    // Tries each kind of change: record, restore, delete and clear. All of them must respect the
    // hold, and even the in-memory list stays empty.
    engine::record_translation_job(*history, test::history_entry("a"));
    engine::restore_history_entry_job(*history, test::history_entry("b"), 1, events);
    engine::delete_history_entry_job(*history, "a", "Hallo", 2, nullptr, events);
    engine::clear_history_job(*history, 3, nullptr, events);
    EXPECT_TRUE(history->snapshot().empty());
    EXPECT_EQ(test::read_file(path), "{damaged");
    // A save ends in a rename, so a count of zero shows that none was attempted.
    EXPECT_EQ(calls.renames, 0);
    EXPECT_EQ(log.tagged().back(),
              "warn vellumary_core::history unusable history could not be backed up (no free backup name), never "
              "written over this session");
    const auto drained = events.drain();
    ASSERT_FALSE(drained.empty());
    // The refused changes still post HistoryChanged, with the list as it stands, so a listener
    // sees that nothing was added.
    EXPECT_TRUE(drained.back().get_if<AppEvent::HistoryChanged>()->entries.empty());
}

TEST_F(HistoryStoreTest, APipeInPlaceOfTheFileIsRefusedAtOnceAndNeverWrittenOver) {
    ASSERT_TRUE(test::make_fifo(path));
    auto history = store();
    // Starts with one entry, so an empty list afterwards proves that the snapshot was really
    // taken.
    std::vector<HistoryEntry> entries{test::history_entry("unset")};
    // Opening a pipe for reading normally waits for a writer, and none comes here. The store has
    // to refuse the file by its type instead of blocking in the open or the read.
    ASSERT_TRUE(test::ends_without_waiting_on(path, [&] { entries = history->snapshot(); }));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(history->hold().may_write());
    EXPECT_EQ(log.tagged(), (std::vector<std::string>{
                                "warn vellumary_core::history history " + path.string() +
                                    " not readable (not a regular file), empty history used",
                                "warn vellumary_core::history unusable history could not be backed up (not a regular "
                                "file), never written over this session"}));
    engine::record_translation_job(*history, test::history_entry("a"));
    EXPECT_TRUE(fs::is_fifo(path));
    EXPECT_TRUE(copies().empty());
}

TEST_F(HistoryStoreTest, ALinkToARegularFileLoadsLikeTheFile) {
    test::write_file(dir / "elsewhere.json", "[" + test::entry_json("linked") + "]");
    // The type that counts is that of the link's target, unlike the backup's day files, where a
    // link is refused.
    fs::create_symlink(dir / "elsewhere.json", path);
    const auto entries = store()->snapshot();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].id, "linked");
}

TEST_F(HistoryStoreTest, AFolderInPlaceOfTheFileCannotBeCopiedAndStaysUntouched) {
    // A folder can be neither read as a file nor copied as one, so the hold stays closed for
    // writing.
    fs::create_directories(path);
    auto history = store();
    EXPECT_TRUE(history->snapshot().empty());
    EXPECT_FALSE(history->hold().may_write());
    EXPECT_TRUE(copies().empty()) << "a half-made copy is removed";
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(HistoryStoreTest, AFailedSaveKeepsTheListInMemoryAndTheNextChangeWritesItAll) {
    auto history = store();
    // The failing rename stops the save at its last step, so the path stays absent, but the change
    // is not rolled back in memory.
    calls.rename_error = EIO;
    engine::record_translation_job(*history, test::history_entry("a", "one"));
    EXPECT_EQ(history->snapshot().size(), 1U);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(log.tagged().back().starts_with("warn vellumary_core::history history " + path.string() +
                                               " not written ("));
    calls.rename_error = 0;
    engine::record_translation_job(*history, test::history_entry("b", "two"));
    // Two entries, because a save writes the full list and so catches up on the one that failed.
    EXPECT_EQ(history::read_history(test::read_file(path))->size(), 2U);
}

TEST_F(HistoryStoreTest, WithoutAPathTheHistoryLivesInMemory) {
    // Without a path there is nothing to load or save, so the changes must work with no rename
    // attempted.
    HistoryStore history(HistoryPlaces{std::nullopt, std::nullopt, false}, HistorySeams{&calls});
    engine::record_translation_job(history, test::history_entry("a"));
    EXPECT_EQ(history.snapshot().size(), 1U);
    EXPECT_EQ(calls.renames, 0);
}

TEST(HistoryIds, NewIdsAreVersion4UuidsAndTheFallbackUsesTheClockAndACounter) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string first = history::new_id();
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_NE(history::new_id(), first);

    // Stands for a random source that delivers nothing, which forces the fallback made from the
    // clock and a counter.
    const auto failing = [](std::span<uint8_t>) { return false; };
    const auto now = system_clock::time_point(std::chrono::nanoseconds(0x0102030405060708));
    const std::string a = history::new_id(failing, now);
    const std::string b = history::new_id(failing, now);
    // The first 18 characters hold the first eight bytes, the clock's nanoseconds with the highest
    // byte first. The version digit then replaces the upper half of byte seven, turning 0708 into
    // 4708.
    EXPECT_EQ(a.substr(0, 18), "01020304-0506-4708");
    EXPECT_TRUE(std::regex_match(a, uuid)) << a;
    EXPECT_NE(a, b) << "the counter tells two fallbacks of one instant apart";
    // A clock before 1970 counts as 0 instead of wrapping to a huge number; only the version digit
    // is set.
    EXPECT_EQ(history::new_id(failing, system_clock::time_point(-std::chrono::seconds(5))).substr(0, 18),
              "00000000-0000-4000");
    // With all bits set, the two fixed fields stand out: f becomes 4 for the version, and the top
    // two bits of the ninth byte become 10, turning ff into bf.
    EXPECT_EQ(history::id_text({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF}),
              "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace vellumary
