/*
 * Starts a HistoryStore on temporary files and checks what it takes over from a former JSON
 * history list. Tests either write the former file and build a store with the fixture's helpers,
 * or build a HistoryStore themselves when the search for the former file is the subject. They then
 * compare the snapshot, the new file on disk and the last log line. File calls and the clock are
 * handed in as seams, so a failed rename or the time of import can be chosen by the test. The
 * captured log collects over a whole test, which is why loops look at its last line.
 */
#include "core/history/legacy_import.h"

#include <gtest/gtest.h>

#include "core/history/history_file.h"
#include "core/history/history_store.h"
#include "history_support.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Each record already opens with a Provider and a comma, so `members` must hold at least one
// member, and a second Provider makes a duplicate.
std::string record(std::string_view members) { return fmt::format(R"({{"Provider":"DeepL",{}}})", members); }

// The instant of the import: 2026-02-03T04:05:06.789654Z.
system_clock::time_point import_time() {
    // 33 days are 2'851'200 s, and the remaining 14'706 s are 04:05:06. The 654 microseconds
    // beyond the millisecond make a missing cut visible.
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        test::at_second(2'865'906).time_since_epoch() + std::chrono::microseconds(789'654)));
}

class LegacyImport : public testing::Test {
protected:
    // Declared first because path and former are built from it in declaration order.
    test::TempDir dir;
    fs::path path = dir / "history.v2.json";
    fs::path former = dir / "history.json";
    // Stores get a pointer to this member, so it must outlive them.
    test::CountingCalls calls;
    // Info level, since the successful import is checked through an info line.
    test::CapturedLog log{log::Level::Info};

    [[nodiscard]] std::shared_ptr<HistoryStore> store(std::optional<fs::path> at) {
        // The last flag is the search for a former folder; it stays off here so that only `former`
        // can supply entries.
        return std::make_shared<HistoryStore>(HistoryPlaces{std::move(at), former, false},
                                              HistorySeams{&calls, [] { return import_time(); }});
    }
    [[nodiscard]] std::vector<HistoryEntry> imported(const std::string& content) {
        test::write_file(former, content);
        // Without a path for the new history the result is judged from the snapshot alone.
        return store(std::nullopt)->snapshot();
    }
};

TEST_F(LegacyImport, AnEmptyFormerListIsWrittenAsTheFirstHistory) {
    for (const std::string content : {"[]", " null\n", "\xEF\xBB\xBF[]"}) {
        SCOPED_TRACE(content);
        // The previous round left "[]" at this path; removing it proves that the file read below
        // comes from this round.
        fs::remove(path);
        test::write_file(former, content);
        EXPECT_TRUE(store(path)->snapshot().empty());
        EXPECT_EQ(test::read_file(path), "[]");
        EXPECT_EQ(log.tagged().back(), "info vellumary_core::history history of 1.15 imported (0 entries)");
        EXPECT_EQ(test::read_file(former), content) << "the former file is only read";
    }
}

TEST_F(LegacyImport, RecordsCarryOverMemberByMember) {
    // 10:26:53 at +02:00 is 08:26:53 in UTC. The unknown member Extra, with its nested values,
    // must not disturb the record.
    const auto entries = imported("[" + record(R"("Id":"  kept  ","TimestampUtc":"2025-03-14T10:26:53.1234567+02:00",)"
                                               R"("DetectedLanguage":"de","TargetLanguage":"en","SourceText":"Hallo",)"
                                               R"("TranslatedText":"Hello","WasImprovement":true,"Extra":[1,{}])") +
                                  "]");
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].id, "  kept  ") << "a kept id keeps its spaces";
    EXPECT_EQ(time_text::write_utc(entries[0].timestamp_utc), "2025-03-14T08:26:53.123Z");
    // The text above shows three digits only, so the remainder in nanoseconds is checked for what
    // it would hide.
    EXPECT_EQ((entries[0].timestamp_utc.time_since_epoch() % std::chrono::seconds(1)).count(), 123'000'000)
        << "cut to whole milliseconds";
    EXPECT_EQ(entries[0].provider, "DeepL");
    EXPECT_EQ(entries[0].detected_language, "de");
    EXPECT_EQ(entries[0].target_language, "en");
    EXPECT_EQ(entries[0].source_text, "Hallo");
    EXPECT_EQ(entries[0].translated_text, "Hello");
    EXPECT_TRUE(entries[0].was_improvement);
}

TEST_F(LegacyImport, MissingMembersTakeTheirDefaultsAndTheImportTime) {
    // No record() here, because the Provider has to be missing as well.
    const auto entries = imported("[{}]");
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].id.size(), 36U);
    // 789'654 microseconds become .789; rounding would give .790.
    EXPECT_EQ(time_text::write_utc(entries[0].timestamp_utc), "2026-02-03T04:05:06.789Z");
    EXPECT_EQ((entries[0].timestamp_utc.time_since_epoch() % std::chrono::milliseconds(1)).count(), 0);
    EXPECT_TRUE(entries[0].provider.empty());
    EXPECT_FALSE(entries[0].was_improvement);
}

TEST_F(LegacyImport, TimesOfAnyFourDigitYearCarryOver) {
    // A signed 64-bit count of nanoseconds reaches only about 292 years either side of 1970, so
    // both years lie far outside it. Rounding the last time instead of cutting it would carry into
    // year 10000.
    const auto entries = imported("[" + record(R"("Id":"first","TimestampUtc":"0001-01-01T00:00:00Z")") + "," +
                                  record(R"("Id":"last","TimestampUtc":"9999-12-31T23:59:59.9999999Z")") + "]");
    ASSERT_EQ(entries.size(), 2U) << "the former history was not lost";
    EXPECT_EQ(time_text::write_utc(entries[0].timestamp_utc), "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(time_text::write_utc(entries[1].timestamp_utc), "9999-12-31T23:59:59.999Z");
    EXPECT_EQ((entries[1].timestamp_utc.time_since_epoch() % std::chrono::milliseconds(1)).count(), 0)
        << "cut to whole milliseconds";
}

TEST_F(LegacyImport, BlankAndRepeatedIdsGetFreshOnes) {
    const auto entries = imported("[" + record(R"("Id":null)") + "," + record(R"("Id":"")") + "," +
                                  record(R"("Id":"   ")") + "," + record(R"("Id":"x")") + "," + record(R"("Id":"x")") + "]");
    ASSERT_EQ(entries.size(), 5U);
    // Index 3 is left out: the first "x" keeps its id and only the repetition at index 4 gets a
    // fresh one.
    for (size_t index : {0U, 1U, 2U, 4U}) EXPECT_EQ(entries[index].id.size(), 36U) << index;
    EXPECT_EQ(entries[3].id, "x");
}

TEST_F(LegacyImport, ALongFormerFileGivesItsFirst200InFileOrder) {
    std::string content = "[";
    // The ids 0 to 349 show which end is dropped: 200 to 349 go. No record has a time, so the
    // order can't come from one.
    for (int i = 0; i < 350; ++i) content += (i ? "," : "") + record(fmt::format(R"("Id":"{}")", i));
    const auto entries = imported(content + "]");
    ASSERT_EQ(entries.size(), 200U);
    EXPECT_EQ(entries.front().id, "0");
    EXPECT_EQ(entries.back().id, "199");
}

TEST_F(LegacyImport, AnUnparsableFormerFileImportsNothingAndLeavesAWritableHistory) {
    // In turn: null for a text, a second Provider, a number for a boolean, a time that is none,
    // content after the list, and a list that is never closed. One bad record rejects the whole
    // list.
    const std::vector<std::string> contents = {
        "[" + record(R"("DetectedLanguage":null)") + "]",
        "[" + record(R"("Provider":"again")") + "]",
        "[" + record(R"("WasImprovement":1)") + "]",
        "[" + record(R"("TimestampUtc":"yesterday")") + "]",
        "[] []",
        "[" + record(R"("Id":"a")"),
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        test::write_file(former, content);
        auto history = store(path);
        EXPECT_TRUE(history->snapshot().empty());
        EXPECT_TRUE(history->hold().may_write());
        EXPECT_FALSE(fs::exists(path)) << "nothing was imported, so nothing is written";
        EXPECT_TRUE(log.tagged().back().starts_with("warn vellumary_core::history history of 1.15 unparsable ("));
        EXPECT_TRUE(log.tagged().back().ends_with("), not imported"));
    }
    // The one directory entry is the former file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing set aside";
}

TEST_F(LegacyImport, AMissingFormerFileIsQuietAndAnUnreadableOneIsLogged) {
    EXPECT_TRUE(store(path)->snapshot().empty());
    EXPECT_TRUE(log.tagged().empty());
    // A directory under the file's name exists but can't be read as a file. Setting read_error
    // instead would fail reads of every path.
    fs::create_directories(former);
    EXPECT_TRUE(store(path)->snapshot().empty());
    ASSERT_EQ(log.tagged().size(), 1U);
    EXPECT_TRUE(log.tagged()[0].starts_with("warn vellumary_core::history history of 1.15 not readable ("));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LegacyImport, AFailedFirstWriteKeepsTheImportInMemoryAndTheNextChangeWritesIt) {
    test::write_file(former, "[" + record(R"("Id":"a")") + "]");
    // Set before the store is built, so that the first write already fails at its rename.
    calls.rename_error = EIO;
    auto history = store(path);
    EXPECT_EQ(history->snapshot().size(), 1U);
    EXPECT_TRUE(log.tagged().back().starts_with(
        "warn vellumary_core::history history of 1.15 not written ("));
    EXPECT_TRUE(log.tagged().back().ends_with("), retried at the next change"));
    calls.rename_error = 0;
    auto held = history->hold();
    held.save();
    // `held` is still alive here, so save() itself has written the file, not the release of the
    // hold.
    EXPECT_EQ(history::read_history(test::read_file(path))->size(), 1U);
}

TEST_F(LegacyImport, TheFormerDataFolderIsSearchedWhenNoPathIsGiven) {
    const fs::path config = dir / "config";
    fs::create_directories(config / "Vellumary");
    test::write_file(config / "Vellumary" / "history.json", "[" + record(R"("Id":"found")") + "]");
    // Must be set before the store is built, since the search starts from this variable.
    test::ScopedEnv env("XDG_CONFIG_HOME", config.string());
    HistoryStore searching(HistoryPlaces{std::nullopt, std::nullopt, true}, HistorySeams{&calls});
    ASSERT_EQ(searching.snapshot().size(), 1U);
    // The variable still points at the folder with the file, so only the flag explains the empty
    // result.
    HistoryStore not_searching(HistoryPlaces{std::nullopt, std::nullopt, false}, HistorySeams{&calls});
    EXPECT_TRUE(not_searching.snapshot().empty());
}

}  // namespace
}  // namespace vellumary
