/*
 * Checks the daily backup from the text of one line to the files on disk. A job checks its folder,
 * purges day files older than the retention and appends its record to the file of the record's UTC
 * day. The jobs of a test share one memo, which lets a later job skip the purge, so the order and
 * arguments of the jobs matter. Outcomes are read from the files left in a temporary folder and
 * from the captured log, since run_job's result is not used.
 */
#include "core/history/backup.h"

#include <ctime>

#include <gtest/gtest.h>

#include "history_support.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;
using chrono::year_month_day;

year_month_day day(int y, unsigned m, unsigned d) { return {chrono::year(y), chrono::month(m), chrono::day(d)}; }

// The date is turned into UtcTime before the time of day is added, so even year 1 is reached
// without counting nanoseconds from 1970.
UtcTime at(year_month_day date, chrono::nanoseconds time_of_day) {
    return UtcTime{chrono::sys_days(date)} + time_of_day;
}

// Leaves the flags, the error and the token count at their defaults, which the first expected line
// below spells out.
BackupRecord record(UtcTime time) {
    BackupRecord made;
    made.source_text = "Hallo";
    made.translated_text = "Hello";
    made.detected_language = "de";
    made.target_language = "en";
    made.provider_name = "OpenAI";
    made.timestamp = time;
    return made;
}

TEST(BackupLine, TheLineIsOneCompactObjectWithSevenFractionDigits) {
    // 123'456'789 ns is 1'234'567.89 units of 100 ns. The expected .1234567 shows that the rest is
    // cut off, as rounding would end in 8.
    BackupRecord made = record(at(day(2025, 3, 5), chrono::hours(14) + chrono::minutes(3) + chrono::seconds(27) +
                                                       chrono::nanoseconds(123'456'789)));
    // The largest 32-bit unsigned value, which would come out negative if it passed through a
    // signed 32-bit type.
    made.tokens_used = 4'294'967'295U;
    EXPECT_EQ(backup::line(made),
              R"({"SourceText":"Hallo","TranslatedText":"Hello","DetectedLanguage":"de","TargetLanguage":"en",)"
              R"("ProviderName":"OpenAI","Timestamp":"2025-03-05T14:03:27.1234567Z","WasImprovement":false,)"
              R"("WasUntranslatable":false,"IsSuccess":true,"Error":null,"IsCached":false,"TokensUsed":4294967295})"
              "\n");
    // 5 ns is less than the last written digit, yet all seven zeros must still appear.
    made.timestamp = at(day(2025, 3, 5), chrono::nanoseconds(5));
    made.error = BackupError{"Network", "line \"one\"\n", true};
    // The tab must come out as the two characters \t, while the umlauts stay plain UTF-8.
    made.source_text = "Grüße\t";
    const std::string text = backup::line(made);
    EXPECT_NE(text.find(R"("Timestamp":"2025-03-05T00:00:00.0000000Z")"), std::string::npos);
    EXPECT_NE(text.find(R"("Error":{"ErrorType":"Network","Message":"line \"one\"\n","IsRetryable":true})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("SourceText":"Grüße\t")"), std::string::npos);
}

// The accepted text is compared only when no error is set; it is the path after trimming and
// normalising, not the input.
struct FolderCase {
    std::string_view text;
    std::optional<BackupFolderError> error;
    std::string_view accepted = "";
};

TEST(BackupFolder, TheFolderMustBeAbsoluteLocalAndNoSystemFolder) {
    // Dot segments are resolved before the system check, so /home/../usr/share is refused as
    // /usr/share. The comparison is by whole names and by case, so /usrx and /Usr pass. The
    // ideographic space U+3000 counts as white space. The explicit length 13 keeps the text behind
    // the NUL (4 + 1 + 8 characters); without it the view would end at /etc and the case would
    // test a system folder instead.
    const std::vector<FolderCase> cases = {
        {"", BackupFolderError::NoFolder},
        {" \t\u3000", BackupFolderError::NoFolder},
        {"\\\\server\\share", BackupFolderError::NetworkShare},
        {"//server/share", BackupFolderError::NetworkShare},
        {"Backups", BackupFolderError::Relative},
        {"./Backups", BackupFolderError::Relative},
        {"~/Backups", BackupFolderError::Relative},
        {"D:\\Backups", BackupFolderError::Relative},
        {"/usr", BackupFolderError::SystemFolder},
        {"/usr/local/backups", BackupFolderError::SystemFolder},
        {std::string_view("/etc\0/backups", 13), BackupFolderError::NulCharacter},
        {"/etc/", BackupFolderError::SystemFolder},
        {"/home/../usr/share", BackupFolderError::SystemFolder},
        {"/./etc", BackupFolderError::SystemFolder},
        {"/../../etc", BackupFolderError::SystemFolder},
        {"/Usr", std::nullopt, "/Usr"},
        {"/usrx", std::nullopt, "/usrx"},
        {"  /home/me/Backups  ", std::nullopt, "/home/me/Backups"},
        {"/home/me/./a/../Backups/", std::nullopt, "/home/me/Backups"},
        {"/", std::nullopt, "/"},
    };
    for (const FolderCase& item : cases) {
        SCOPED_TRACE(item.text);
        const auto checked = backup::check_folder(item.text);
        if (item.error) {
            // ASSERT ends the test here, because reading the error of a successful result, or the
            // value of a failed one below, would not be valid.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *item.error);
        } else {
            ASSERT_TRUE(checked);
            EXPECT_EQ(checked->string(), item.accepted);
        }
    }
    EXPECT_EQ(backup_folder_error_text(BackupFolderError::NetworkShare), "a network share");
}

// Each test gets a new fixture, so the memo starts empty and no purge of one test affects another.
class BackupJobs : public testing::Test {
protected:
    test::TempDir dir;
    // Only named here, not created: a test that needs files beforehand makes the folder itself,
    // otherwise the job does.
    fs::path folder = dir / "backups";
    PurgeMemo memo;
    test::CapturedLog log{log::Level::Info};

    // The record is stamped at noon of the given day, so its file and the day that the cutoff
    // counts from agree unless a test changes one of them. The folder is read at the call, so a
    // test may reassign it between jobs.
    [[nodiscard]] BackupJob job(year_month_day today, uint32_t keep = 30, bool confirmed = true) const {
        return BackupJob{folder.string(), record(at(today, chrono::hours(12))), today, keep, confirmed};
    }
    void make_dated(std::string_view date) const {
        fs::create_directories(folder);
        test::write_file(folder / fmt::format("translations_{}.jsonl", date), "old\n");
    }
    [[nodiscard]] bool has(std::string_view date) const {
        return fs::exists(folder / fmt::format("translations_{}.jsonl", date));
    }
};

TEST_F(BackupJobs, LinesAreAppendedToTheFileOfTheRecordsUtcDay) {
    // The two records are two seconds apart, 23:59:59 and 00:00:01, and still belong in different
    // files.
    BackupJob late = job(day(2025, 3, 31));
    late.record.timestamp = at(day(2025, 3, 31), chrono::hours(23) + chrono::minutes(59) + chrono::seconds(59));
    backup::run_job(late, memo);
    // An identical record is appended again; unlike events, backup lines are not merged.
    backup::run_job(late, memo);
    BackupJob next = job(day(2025, 4, 1));
    next.record.timestamp = at(day(2025, 4, 1), chrono::seconds(1));
    backup::run_job(next, memo);
    const std::string march = test::read_file(folder / "translations_2025-03-31.jsonl");
    EXPECT_EQ(march, backup::line(late.record) + backup::line(late.record));
    EXPECT_EQ(test::read_file(folder / "translations_2025-04-01.jsonl"), backup::line(next.record));
}

TEST_F(BackupJobs, FilesBeforeTheCutoffArePurgedOnceConfirmed) {
    // Each date lies on a cutoff used below or before it, because a file dated on the cutoff day
    // itself stays. From 2025-03-31, 30 days lead back to 2025-03-01, so 2025-02-28 is the newest
    // file that goes.
    for (auto date : {"2025-02-28", "2025-03-01", "2025-03-30", "2024-03-30", "2024-03-31"}) make_dated(date);
    backup::run_job(job(day(2025, 3, 31), 30, false), memo);
    EXPECT_TRUE(has("2025-02-28")) << "nothing goes before the retention is confirmed";
    // The retention shrinks from job to job, 400, 30, then 0, so that each purge still finds
    // something to remove and the memo does not skip it.
    backup::run_job(job(day(2025, 3, 31), 400), memo);
    EXPECT_TRUE(has("2024-03-31")) << "400 days count as 365";
    EXPECT_FALSE(has("2024-03-30"));
    // With the cutoff at 2024-03-31 just one file is older, so the last log line is known exactly.
    EXPECT_EQ(log.tagged().back(), "info vellumary_core::backup backup of 2024-03-30 purged");
    backup::run_job(job(day(2025, 3, 31), 30), memo);
    EXPECT_FALSE(has("2025-02-28"));
    EXPECT_TRUE(has("2025-03-01"));
    backup::run_job(job(day(2025, 3, 31), 0), memo);
    EXPECT_TRUE(has("2025-03-30")) << "0 days count as 1: the cutoff is yesterday";
    EXPECT_FALSE(has("2025-03-01"));
}

TEST_F(BackupJobs, OnlyPlainDatedFilesOfTheExactNameArePurged) {
    make_dated("2000-01-01");
    // Each name misses the pattern in one way: an added suffix, a capital letter, a word for the
    // date, missing leading zeros, a day that February lacks, an empty date, or an unrelated name.
    const std::vector<std::string> kept = {
        "translations_2000-01-01.jsonl.bak", "Translations_2000-01-01.jsonl", "translations_latest.jsonl",
        "translations_2000-1-1.jsonl",        "translations_2000-02-30.jsonl", "translations_.jsonl",
        "other.txt",
    };
    for (const auto& name : kept) test::write_file(folder / name, "x");
    // This folder and the link after it have valid old names, so only their file type can spare
    // them.
    fs::create_directories(folder / "translations_2000-01-02.jsonl");
    fs::create_symlink(folder / "other.txt", folder / "translations_2000-01-03.jsonl");
    backup::run_job(job(day(2025, 3, 31)), memo);
    EXPECT_FALSE(has("2000-01-01"));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::is_directory(folder / "translations_2000-01-02.jsonl"));
    EXPECT_TRUE(fs::is_symlink(folder / "translations_2000-01-03.jsonl"));
}

TEST_F(BackupJobs, AFolderIsPurgedOncePerDayAndRetention) {
    // The folder does not exist when this job tries to purge; it is created afterwards for the
    // write. The memo must not record that attempt, or the old file made next would survive.
    backup::run_job(job(day(2025, 3, 31)), memo);
    make_dated("2000-01-01");
    backup::run_job(job(day(2025, 3, 31)), memo);
    EXPECT_FALSE(has("2000-01-01")) << "a folder that could not be listed is purged at the next job";
    make_dated("2000-01-01");
    backup::run_job(job(day(2025, 3, 31)), memo);
    make_dated("2000-01-01");
    backup::run_job(job(day(2025, 3, 31)), memo);
    EXPECT_TRUE(has("2000-01-01")) << "the same day and retention do not list again";
    // Only the retention changes here and only the day in the last job, so each part of the memo's
    // key is tested alone.
    backup::run_job(job(day(2025, 3, 31), 31), memo);
    EXPECT_FALSE(has("2000-01-01")) << "a changed retention purges again";
    make_dated("2000-01-01");
    backup::run_job(job(day(2025, 4, 1), 31), memo);
    EXPECT_FALSE(has("2000-01-01")) << "so does the next day";
}

TEST_F(BackupJobs, ARefusedFolderStopsTheJobAndALinkedDayFileIsNotWritten) {
    BackupJob relative = job(day(2025, 3, 31));
    // The refusal comes before any write, so the job leaves no relative folder in the working
    // directory.
    relative.folder = "relative/folder";
    backup::run_job(relative, memo);
    EXPECT_EQ(log.tagged().back(), "warn vellumary_core::backup backup skipped (a relative path)");

    fs::create_directories(folder);
    const fs::path target = dir / "elsewhere.txt";
    test::write_file(target, "keep");
    // The link has the name of the day file this job would append to. Following it would add a
    // line to a file outside the backup folder.
    fs::create_symlink(target, folder / "translations_2025-03-31.jsonl");
    backup::run_job(job(day(2025, 3, 31)), memo);
    EXPECT_EQ(test::read_file(target), "keep");
    EXPECT_EQ(log.tagged().back(), "warn vellumary_core::backup backup not written (a symbolic link)");
}

TEST_F(BackupJobs, AMissingFolderIsCreatedWithItsParents) {
    folder = dir / "a" / "b" / "c";
    backup::run_job(job(day(2025, 3, 31)), memo);
    EXPECT_TRUE(fs::exists(folder / "translations_2025-03-31.jsonl"));
    // A regular file cannot be a parent folder, so creating the path fails. The reason in brackets
    // is system text, so only the start of the message is compared.
    test::write_file(dir / "file", "");
    folder = dir / "file" / "sub";
    backup::run_job(job(day(2025, 3, 31)), memo);
    EXPECT_TRUE(log.tagged().back().starts_with("warn vellumary_core::backup backup not written ("));
}

TEST(BackupLocalTime, TheEntrysTimeIsShownInTheLocalZone) {
    HistoryEntry entry = test::history_entry("a");
    entry.timestamp_utc = at(day(2025, 12, 31), chrono::hours(23) + chrono::minutes(30) + chrono::seconds(59));
    {
        // In POSIX zone strings a minus means east of Greenwich, so JST-9 is nine hours ahead:
        // 23:30:59 becomes 08:30 on the next day, here in the next year, with the seconds cut off.
        // tzset has to follow each change of TZ for the C library to take it up.
        test::ScopedEnv zone("TZ", "JST-9");
        ::tzset();
        EXPECT_EQ(backup::format_local_time(entry), "2026-01-01 08:30");
    }
    {
        test::ScopedEnv zone("TZ", "UTC0");
        ::tzset();
        EXPECT_EQ(backup::format_local_time(entry), "2025-12-31 23:30");
        entry.timestamp_utc = at(day(1, 1, 1), chrono::minutes(5));
        EXPECT_EQ(backup::format_local_time(entry), "0001-01-01 00:05") << "far before the nanosecond clock's reach";
    }
    ::tzset();
}

}  // namespace
}  // namespace vellumary
