/*
 * Drives a usage ledger through real files in a temporary folder: counts go in through add, merge
 * into buckets keyed by day, provider, model and kind, and are saved as compact JSON that a later
 * ledger loads again. The Ledger fixture shares one folder, one settable clock, one set of
 * injected system-call errors and one list of warning lines with the ledgers a test makes, so a
 * day or an error must be set before the call that should meet it. Outcomes are judged by the
 * snapshot in memory, the bytes on disk and the exact warnings together. The later tests drop the
 * fixture, feed text straight to the parser, round-trip random buckets through the writer and
 * compare the quick reader with the strict one.
 */
#include "core/usage/ledger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/io_error_kind.h"
#include "core/base/paths.h"
#include "support/pipe_guard.h"
#include "support/temp_dir.h"
#include "usage_support.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using test::day_of;

// Arguments go into the JSON without escaping, so they must not hold quotes, backslashes or
// control characters. Of the counters just calls is written; the parser has to fill in the others.
// The doubled braces are how fmt prints a literal brace.
std::string bucket_json(std::string_view day, std::string_view provider, std::string_view model, std::string_view kind,
                        uint64_t calls) {
    return fmt::format(R"({{"day":"{}","provider":"{}","model":"{}","kind":"{}","calls":{}}})", day, provider, model,
                       kind, calls);
}

// Both arguments are pasted in as raw JSON. A reset time must therefore bring its own quotes,
// while the default gives a bare null, and several buckets must already be joined by commas. An
// empty string gives an empty bucket list.
std::string file_json(std::string_view buckets, std::string_view reset = "null") {
    return fmt::format(R"({{"v":1,"resetOnUtc":{},"buckets":[{}]}})", reset, buckets);
}

// The day, provider, model and kind of the delta are left at their defaults, because add takes the
// names as arguments and the day from the clock.
UsageBucket delta_of(uint64_t count) {
    UsageBucket delta;
    delta.calls = count;
    return delta;
}

// Shared state of the ledger tests. A ledger keeps using the clock and calls after it is made, and
// its warning handler points back at the fixture, so a ledger must not outlive the test that made
// it. The ledgers here are locals of the test body, which end first.
class Ledger : public testing::Test {
protected:
    test::TempDir dir;
    // The names of the companion files follow from this one: a damaged file moves to
    // usage.v2.corrupt.json, and temporary files start with usage.v2.json and end in .tmp.
    fs::path path = dir / "usage.v2.json";
    test::SetClock clock;
    test::FailingCalls calls;
    std::vector<std::string> warnings;

    // Makes a ledger on the fixture's path, or on `at` when a test needs a second place. The false
    // keeps the ledger from searching the former folder by itself, so an import happens just when
    // a test names a former file.
    std::unique_ptr<UsageLedger> make(std::optional<fs::path> former = std::nullopt,
                                      std::optional<fs::path> at = std::nullopt) {
        auto ledger = std::make_unique<UsageLedger>(at ? at : path, std::move(former), false, clock.clock(), calls);
        // The handler is attached after construction, yet tests expect warnings from the load as
        // well. This works because the load waits for the first add or snapshot; a load inside the
        // constructor would report before anybody listens.
        ledger->set_warn([this](std::string_view line) { warnings.emplace_back(line); });
        return ledger;
    }
    // Asks about the name itself and does not follow a link, so a dangling or looping link still
    // counts as present. Taking the error code keeps a failed lookup from throwing; a missing file
    // simply gives false.
    [[nodiscard]] bool exists(const fs::path& file) const {
        std::error_code error;
        return fs::exists(fs::symlink_status(file, error));
    }
};

// Runs the same checks with a relative path and with no path at all. The former file is named and
// the search is switched on, so the single bucket with 1 call shows that the import is skipped
// too: an import would add a second bucket, for December 14, with 3 calls.
TEST_F(Ledger, WithoutAnAbsolutePathItCountsInMemoryOnly) {
    const fs::path former = dir / "usage.json";
    test::write_file(former, file_json(bucket_json("2026-12-14", "OpenAI", "m", "Translation", 3)));
    for (const auto& at : {std::optional<fs::path>(fs::path("usage.v2.json")), std::optional<fs::path>()}) {
        UsageLedger ledger(at, former, true, clock.clock(), calls);
        ledger.set_warn([this](std::string_view line) { warnings.emplace_back(line); });
        ledger.add("OpenAI", "m", UsageKind::Translation, delta_of(1));
        const auto snapshot = ledger.snapshot();
        ASSERT_EQ(snapshot.buckets.size(), 1u);
        EXPECT_EQ(snapshot.buckets[0].calls, 1u);
    }
    // The bare name is looked up in the working directory of the test process, which is where a
    // write through the relative path would land.
    EXPECT_FALSE(exists("usage.v2.json"));
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(warnings.empty());
}

// Pins the exact bytes: the order of the members, the absence of white space, and a 0 for each
// counter that the delta left unset. The day comes from the clock, which starts on 2026-12-15.
TEST_F(Ledger, FirstAddWritesTheCompactFile) {
    auto ledger = make();
    UsageBucket delta = delta_of(1);
    delta.inputTokens = 12;
    delta.outputTokens = 34;
    ledger->add("OpenAI", "gpt-6-luna", UsageKind::Translation, delta);
    EXPECT_EQ(test::read_file(path),
              R"({"v":1,"resetOnUtc":null,"buckets":[{"day":"2026-12-15","provider":"OpenAI","model":"gpt-6-luna",)"
              R"("kind":"Translation","calls":1,"inputTokens":12,"outputTokens":34,"cachedInputTokens":0,)"
              R"("estimatedCalls":0,"cacheHits":0,"savedInputTokens":0,"savedOutputTokens":0,)"
              R"("savedCachedInputTokens":0,"savedEstimatedHits":0}]})");
    struct stat metadata {};
    ASSERT_EQ(::stat(path.c_str(), &metadata), 0);
    // The mask drops the file type bits from st_mode. What is left must be 0600: read and write
    // for the owner, nothing for group and others.
    EXPECT_EQ(metadata.st_mode & 0777, 0600u);
}

// Eight adds give seven buckets, because the two Translation adds for OpenAI/m on the 15th share a
// key and sum to 2. The order is day, provider, model, kind, where kinds go Translation,
// Improvement, KeyTest and not by the alphabet. Open sorts before OpenAI, and the empty model
// before m.
TEST_F(Ledger, BucketsMergeByKeyAndKeepKeyOrder) {
    auto ledger = make();
    ledger->add("OpenAI", "m", UsageKind::KeyTest, delta_of(1));
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    ledger->add("OpenAI", "m", UsageKind::Improvement, delta_of(1));
    ledger->add("Open", "m", UsageKind::Translation, delta_of(1));
    ledger->add("OpenAI", "", UsageKind::Translation, delta_of(1));
    clock.set_day(day_of(2026, 12, 16));
    ledger->add("Claude", "m", UsageKind::Translation, delta_of(1));
    // The clock goes back, so the last bucket added has the earliest day. It must come out first,
    // which shows that the order follows the key and not the time of the add.
    clock.set_day(day_of(2026, 12, 14));
    ledger->add("Zeta", "m", UsageKind::Translation, delta_of(1));

    std::vector<std::string> order;
    for (const UsageBucket& bucket : ledger->snapshot().buckets) {
        // The day of the month is enough to tell the days apart, since the three days used here
        // lie in the same month.
        order.push_back(fmt::format("{}/{}/{}/{}/{}", static_cast<unsigned>(bucket.day.day()), bucket.provider,
                                    bucket.model, usage_kind_name(bucket.kind), bucket.calls));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"14/Zeta/m/Translation/1", "15/Open/m/Translation/1",
                                               "15/OpenAI//Translation/1", "15/OpenAI/m/Translation/2",
                                               "15/OpenAI/m/Improvement/1", "15/OpenAI/m/KeyTest/1",
                                               "16/Claude/m/Translation/1"}));
    // The file holds the same buckets in the same order.
    auto file = ledger::parse(test::read_file(path));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->buckets.size(), 7u);
    EXPECT_EQ(file->buckets.begin()->second.provider, "Zeta");
}

// A plain unsigned sum of UINT64_MAX and 1 wraps to 0, which would wipe out a count. The first add
// brings the counters to the top and the second tries to push each one over it.
TEST_F(Ledger, CountersSaturateAtTheTop) {
    auto ledger = make();
    UsageBucket delta;
    // Going through the usage_counters table by member pointer covers each counter listed there,
    // so a counter added to the table is tested without a change here.
    for (const UsageCounter& counter : usage_counters) delta.*counter.member = UINT64_MAX;
    ledger->add("OpenAI", "m", UsageKind::Translation, delta);
    UsageBucket one;
    for (const UsageCounter& counter : usage_counters) one.*counter.member = 1;
    ledger->add("OpenAI", "m", UsageKind::Translation, one);
    const UsageBucket bucket = ledger->snapshot().buckets.at(0);
    for (const UsageCounter& counter : usage_counters) EXPECT_EQ(bucket.*counter.member, UINT64_MAX) << counter.name;
    // This sum lands exactly on the top value, the last result that fits without clamping.
    EXPECT_EQ(ledger::saturating_add(UINT64_MAX - 1, 1), UINT64_MAX);
    EXPECT_EQ(ledger::saturating_add(2, 3), 5u);
}

TEST_F(Ledger, LoadKeepsFourHundredDaysAndNeverWrites) {
    // Today is 2026-12-15; 400 days earlier is 2025-11-10.
    const std::string content = file_json(
        bucket_json("2025-11-10", "OpenAI", "kept", "Translation", 1) + "," +
            bucket_json("2025-11-09", "OpenAI", "dropped", "Translation", 1) + "," +
            bucket_json("2026-12-01", "", "no provider", "Translation", 1) + "," +
            bucket_json("2026-12-01", "Claude", "", "KeyTest", 4),
        R"("2025-11-03T07:41:12.305Z")");
    // The four buckets meet two load rules. One day past the limit is enough to be dropped:
    // November 10 stays and November 9 goes. A bucket without a provider goes as well, while an
    // empty model name is allowed and stays.
    test::write_file(path, content);
    auto ledger = make();
    const auto snapshot = ledger->snapshot();
    ASSERT_EQ(snapshot.buckets.size(), 2u);
    EXPECT_EQ(snapshot.buckets[0].model, "kept");
    EXPECT_EQ(snapshot.buckets[1].provider, "Claude");
    EXPECT_EQ(snapshot.buckets[1].calls, 4u);
    // The reset time is older than the oldest day kept and still survives, so the 400-day limit
    // applies to buckets and not to this stamp.
    ASSERT_TRUE(snapshot.reset_on_utc.has_value());
    EXPECT_EQ(time_text::write_utc(*snapshot.reset_on_utc), "2025-11-03T07:41:12.305Z");
    // The file still holds the four buckets although the snapshot has two. Dropping happens in
    // memory, and the file changes at the next save.
    EXPECT_EQ(test::read_file(path), content);
    EXPECT_TRUE(warnings.empty());
}

// Years 1 and 9999 are the ends of what four digits can say. A signed 64-bit count of nanoseconds
// from 1970 reaches just from 1677 to 2262, so a change to such a time type would break both
// cases. The second case also shows that a +00:00 offset is written back as Z with three decimals.
TEST_F(Ledger, AResetTimeOfAnyFourDigitYearLoadsAndIsWrittenBack) {
    for (const auto& [reset, written] : {std::pair{"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
                                         std::pair{"0001-01-01T00:00:00+00:00", "0001-01-01T00:00:00.000Z"}}) {
        SCOPED_TRACE(reset);
        const std::string content =
            file_json(bucket_json("2026-12-14", "OpenAI", "m", "Translation", 2), fmt::format(R"("{}")", reset));
        test::write_file(path, content);
        auto ledger = make();
        const auto snapshot = ledger->snapshot();
        ASSERT_TRUE(snapshot.reset_on_utc.has_value());
        EXPECT_EQ(time_text::write_utc(*snapshot.reset_on_utc), written);
        EXPECT_EQ(snapshot.buckets.size(), 1u);
        EXPECT_TRUE(warnings.empty());
        EXPECT_FALSE(exists(dir / "usage.v2.corrupt.json"));
        ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
        // Only the start of the file is compared, because the buckets after it are not what this
        // case is about. The add is needed to cause a save, since loading alone leaves the file as
        // it was.
        EXPECT_TRUE(test::read_file(path).starts_with(fmt::format(R"({{"v":1,"resetOnUtc":"{}","buckets":[)", written)))
            << test::read_file(path);
        fs::remove(path);
    }
}

// Version 2 is well-formed JSON but counts as damaged for this reader. The load moves the file
// away and starts empty, and the next add creates a new file holding that one bucket.
TEST_F(Ledger, ADamagedFileIsSetAsideAndAFreshOneWritten) {
    const std::string damaged = R"({"v":2,"resetOnUtc":null,"buckets":[]})";
    test::write_file(path, damaged);
    // A set-aside copy from an earlier time already occupies the name. It must not block the move:
    // the newer damaged file replaces it, so one copy is kept.
    test::write_file(dir / "usage.v2.corrupt.json", "an earlier set-aside copy");
    auto ledger = make();
    EXPECT_TRUE(ledger->snapshot().buckets.empty());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "[Usage] load failed (another version) — the counters stay in memory."}));
    EXPECT_EQ(test::read_file(dir / "usage.v2.corrupt.json"), damaged);
    // The move leaves the ledger's own name free, and the load puts nothing in its place; the file
    // comes back with the add below.
    EXPECT_FALSE(exists(path));
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    auto file = ledger::parse(test::read_file(path));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->buckets.size(), 1u);
}

// A leading byte order mark makes the text unparsable, and the refused rename keeps it from being
// moved. Saving must then stay off for the run, because writing would destroy the one copy of the
// old counts. Both add and reset are tried, as each would normally save.
TEST_F(Ledger, AFileThatCannotBeSetAsideIsNeverWrittenOver) {
    const std::string damaged = "\xEF\xBB\xBF" + file_json("");
    test::write_file(path, damaged);
    // The same error would also fail the rename at the end of a save and give a save warning. The
    // list below has none, which shows that no save was tried at all.
    calls.rename_error = EACCES;
    auto ledger = make();
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    ledger->reset();
    EXPECT_EQ(test::read_file(path), damaged);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "[Usage] load failed (unparsable) — the counters stay in memory.",
                            "[Usage] set-aside failed (PermissionDenied) — the counters stay in memory."}));
    // The reset still takes effect in memory: the added bucket is gone and the time is stamped,
    // although nothing reaches the disk.
    EXPECT_TRUE(ledger->snapshot().buckets.empty());
    EXPECT_TRUE(ledger->snapshot().reset_on_utc.has_value());
}

// A read error says nothing about the content, which may be intact, so the file is neither set
// aside nor replaced. The ledger starts from zero for this run: one bucket from the add, without
// the 7 calls that the file holds.
TEST_F(Ledger, AnUnreadableLedgerIsLeftAloneForTheRun) {
    const std::string content = file_json(bucket_json("2026-12-14", "OpenAI", "m", "Translation", 7));
    test::write_file(path, content);
    calls.read_error = EIO;
    auto ledger = make();
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    EXPECT_EQ(ledger->snapshot().buckets.size(), 1u);
    EXPECT_EQ(test::read_file(path), content);
    EXPECT_EQ(warnings, (std::vector<std::string>{"[Usage] load failed (InputOutputError) — the counters stay in memory."}));
}

// No error is injected here; the folder itself causes the failure. It has to stay a folder after
// the add, and the ledger keeps counting in memory.
TEST_F(Ledger, AFolderInPlaceOfTheFileIsUnreadable) {
    fs::create_directory(path);
    auto ledger = make();
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(warnings, (std::vector<std::string>{"[Usage] load failed (IsADirectory) — the counters stay in memory."}));
}

// Opening a pipe for reading normally waits for a writer, and /dev/zero never reaches an end, so
// the load has to look at the type of the target before it reads. A link to a regular file passes
// the same check and is read as usual.
TEST_F(Ledger, APipeOrDeviceInPlaceOfTheFileIsRefusedAtOnceAndALinkToAFileReads) {
    const fs::path fifo = dir / "pipe";
    ASSERT_TRUE(test::make_fifo(fifo));
    // The pipe first: a load that waits on it is let go, and the failed check stops the test
    // before the endless device.
    for (const fs::path& target : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(target.string());
        // Removes the link and not its target. On the first pass nothing is there yet, which
        // fs::remove reports as false and not as an error.
        fs::remove(path);
        fs::create_symlink(target, path);
        warnings.clear();
        auto ledger = make();
        // The add belongs inside the guarded call because it is the first use of the ledger and so
        // the one that loads.
        ASSERT_TRUE(test::ends_without_waiting_on(fifo, [&] {
            ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
        }));
        ASSERT_EQ(warnings, (std::vector<std::string>{"[Usage] load failed (Other) — the counters stay in memory."}));
        EXPECT_EQ(ledger->snapshot().buckets.size(), 1u);
        // A save that renames a new file into place would replace the link by a regular file, so
        // an unchanged link target proves that no save took place.
        EXPECT_EQ(fs::read_symlink(path), target) << "never written over";
    }

    fs::remove(path);
    test::write_file(dir / "elsewhere.json", file_json(bucket_json("2026-12-14", "OpenAI", "m", "Translation", 7)));
    fs::create_symlink(dir / "elsewhere.json", path);
    warnings.clear();
    const auto snapshot = make()->snapshot();
    ASSERT_EQ(snapshot.buckets.size(), 1u);
    EXPECT_EQ(snapshot.buckets[0].calls, 7u);
    EXPECT_TRUE(warnings.empty());
}

// A metadata failure other than "not found" must not lead to the former file's import, whose
// save would replace the ledger.
TEST_F(Ledger, OnlyAMissingFileLeadsToTheFormerImport) {
    // A relative target is resolved in the folder of the link, so this link names itself.
    fs::create_symlink("usage.v2.json", path);  // a loop: the metadata cannot be read
    const fs::path former = dir / "usage.json";
    test::write_file(former, file_json(bucket_json("2026-12-14", "OpenAI", "m", "Translation", 3)));
    auto ledger = make(former);
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    const auto snapshot = ledger->snapshot();
    // An import would bring in a bucket for December 14 with 3 calls. One bucket with 1 call means
    // that just the add was counted.
    ASSERT_EQ(snapshot.buckets.size(), 1u);
    EXPECT_EQ(snapshot.buckets[0].calls, 1u);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(warnings, (std::vector<std::string>{"[Usage] load failed (FilesystemLoop) — the counters stay in memory."}));
}

// The import applies the same 400-day limit as a normal load, so the bucket of 2020 is left out.
// It also turns the reset time into UTC: 03:04:05.678 at +02:00 becomes 01:04:05.678Z.
TEST_F(Ledger, TheFormerFileIsImportedOnceAndLeftAsItIs) {
    const fs::path former = dir / "usage.json";
    const std::string content = file_json(bucket_json("2026-12-14", "OpenAI", "m", "Translation", 3) + "," +
                                              bucket_json("2020-01-01", "OpenAI", "old", "Translation", 3),
                                          R"("2026-01-02T03:04:05.678+02:00")");
    test::write_file(former, content);
    // The capture must start before the ledger is used, because the import logs its line during
    // the first snapshot. A successful import goes to the log and not to the warning handler.
    test::CapturedLog log(log::Level::Info);
    {
        auto ledger = make(former);
        const auto snapshot = ledger->snapshot();
        ASSERT_EQ(snapshot.buckets.size(), 1u);
        EXPECT_EQ(snapshot.buckets[0].calls, 3u);
        EXPECT_EQ(time_text::write_utc(*snapshot.reset_on_utc), "2026-01-02T01:04:05.678Z");
    }
    EXPECT_EQ(log.messages("vellumary_core::usage::ledger"), (std::vector<std::string>{"usage of 1.15 imported"}));
    EXPECT_EQ(test::read_file(former), content);
    // No add has happened, so this file comes from the import itself. Saving at once is what makes
    // the import a single event: the next ledger finds the current file.
    auto written = ledger::parse(test::read_file(path));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->buckets.size(), 1u);

    // Once the current file exists, the former one is not read again.
    test::write_file(former, file_json(bucket_json("2026-12-14", "Grok", "m", "Translation", 9)));
    // The former file now names another provider, so the provider in the snapshot tells which of
    // the two files was read.
    EXPECT_EQ(make(former)->snapshot().buckets.at(0).provider, "OpenAI");
}

// A failed import leaves no current file behind and does not touch the former one. Saving stays
// allowed, unlike after a ledger that could not be read, so the add creates the current file.
TEST_F(Ledger, AFormerFileThatFailsIsReportedAndNotTriedAgain) {
    const fs::path former = dir / "usage.json";
    test::write_file(former, "not json");
    auto ledger = make(former);
    EXPECT_TRUE(ledger->snapshot().buckets.empty());
    EXPECT_FALSE(exists(path));
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    EXPECT_EQ(test::read_file(former), "not json");
    EXPECT_EQ(warnings, (std::vector<std::string>{"[Usage] legacy failed (unparsable) — the counters stay in memory."}));
    warnings.clear();
    // The second ledger finds the file written by the add and does not look at the former one
    // again, hence no second warning.
    EXPECT_EQ(make(former)->snapshot().buckets.size(), 1u);
    EXPECT_TRUE(warnings.empty());
    // A former file that is not there is no failure.
    auto fresh = make(dir / "missing.json", dir / "other.v2.json");
    EXPECT_TRUE(fresh->snapshot().buckets.empty());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Ledger, TheFormerFolderIsSearchedWhenAsked) {
    // The variable must be set before paths::data_file is called below, so that the path falls
    // inside the temporary folder and not in the user's real one.
    test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const fs::path folder = dir / "Vellumary";
    fs::create_directory(folder);
    test::write_file(folder / "usage.json", file_json(bucket_json("2026-12-14", "Gemini", "m", "Translation", 2)));
    // No former file is named, and the true asks the ledger to look for one itself. It finds
    // usage.json in the same folder and saves the import as usage.v2.json.
    UsageLedger ledger(paths::data_file(paths::usage_file), std::nullopt, true, clock.clock());
    EXPECT_EQ(ledger.snapshot().buckets.at(0).provider, "Gemini");
    EXPECT_TRUE(exists(folder / "usage.v2.json"));
}

TEST_F(Ledger, LeftoverTemporaryFilesAreRemovedAtLoad) {
    for (const char* name : {"usage.v2.json.4242.0.tmp", "usage.v2.json.tmp", "usage.v2.corrupt.json", "usage.json",
                             "other.v2.json.1.0.tmp"}) {
        test::write_file(dir / name, "x");
    }
    (void)make()->snapshot();
    EXPECT_FALSE(exists(dir / "usage.v2.json.4242.0.tmp"));
    EXPECT_FALSE(exists(dir / "usage.v2.json.tmp"));
    EXPECT_TRUE(exists(dir / "usage.v2.corrupt.json"));
    EXPECT_TRUE(exists(dir / "usage.json"));
    EXPECT_TRUE(exists(dir / "other.v2.json.1.0.tmp"));
}

// Each add tries to save and fails, but five equal failures give one line. A new kind of error is
// reported again, so the switch from EROFS to ENOSPC adds the second line. The counts go on in
// memory and reach 6.
TEST_F(Ledger, TheSameSaveFailureIsReportedOnce) {
    calls.rename_error = EROFS;
    auto ledger = make();
    for (int i = 0; i < 5; ++i) ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    // This takes effect on a ledger that already exists, because the ledger refers to the
    // fixture's calls and holds no copy of them.
    calls.rename_error = ENOSPC;
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    EXPECT_EQ(ledger->snapshot().buckets.at(0).calls, 6u);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "[Usage] save failed (ReadOnlyFilesystem) — the counters stay in memory.",
                            "[Usage] save failed (StorageFull) — the counters stay in memory."}));
    EXPECT_FALSE(exists(path));
    // The folder must be empty: a save whose rename fails has to remove its own temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

// Missing parent folders are created by the save. The upper one must have mode 0700; a plain
// creation under the common umask of 022 would give 0755 and let other users list it.
TEST_F(Ledger, TheFolderIsCreatedPrivately) {
    const fs::path nested = dir / "a" / "b" / "usage.v2.json";
    make(std::nullopt, nested)->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    EXPECT_TRUE(exists(nested));
    struct stat metadata {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &metadata), 0);
    EXPECT_EQ(metadata.st_mode & 0777, 0700u);
}

TEST_F(Ledger, ResetEmptiesTheCountersAndStampsTheTime) {
    auto ledger = make();
    ledger->add("OpenAI", "m", UsageKind::Translation, delta_of(1));
    // The odd nanoseconds are there to show the rounding: the file cuts .123456789 to .123, while
    // the snapshot below still equals the full clock value.
    clock.now.utc = UtcTime{std::chrono::sys_days(day_of(2026, 12, 15)) + std::chrono::hours(10) +
                            std::chrono::nanoseconds(123'456'789)};
    ledger->reset();
    // The reset saves straight away, so the empty list is on disk without a further add.
    EXPECT_EQ(test::read_file(path), R"({"v":1,"resetOnUtc":"2026-12-15T10:00:00.123Z","buckets":[]})");
    const auto snapshot = ledger->snapshot();
    EXPECT_TRUE(snapshot.buckets.empty());
    EXPECT_EQ(snapshot.reset_on_utc, clock.now.utc);
}

// ---- The reader ----

struct ReadCase {
    // Becomes part of the test name, so it has to be unique in the list and made of letters and
    // digits.
    std::string_view name;
    // Owns its text, because several cases are built by joining strings and a view of such a
    // temporary would dangle.
    std::string text;
    // No value means that the text must parse.
    std::optional<ledger::ReadFailure> failure;
};

class LedgerReader : public testing::TestWithParam<ReadCase> {};

// Reasons are compared through their texts, so a mismatch prints as readable words and not as a
// bare enum value.
TEST_P(LedgerReader, GivesTheRightReason) {
    auto file = ledger::parse(GetParam().text);
    if (GetParam().failure) {
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(ledger::read_failure_text(file.error()), ledger::read_failure_text(*GetParam().failure));
    } else {
        EXPECT_TRUE(file.has_value());
    }
}

using ledger::ReadFailure;
const std::string one_bucket = bucket_json("2026-12-14", "OpenAI", "m", "Translation", 1);

// The cases fix an order of checks. Wrong types come first, so version 2 with a negative counter
// is Unparsable; then the version, so version 2 without buckets is AnotherVersion; then the bucket
// list, where absent and null are the same. Versions must fit 32 bits: 4294967295 is another
// version, 4294967296 is no version at all. In the array form members go by position, and a bucket
// takes at most 14 values: four for the key and ten counters.
INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerReader,
    testing::Values(
        ReadCase{"Plain", file_json(one_bucket), std::nullopt},
        ReadCase{"SurroundingWhiteSpace", " \t\r\n" + file_json(one_bucket) + "\n ", std::nullopt},
        ReadCase{"ArrayForms", R"([1,null,[null,["2026-12-14","OpenAI","m","KeyTest",1,2,3,4,5,6,7,8,9,10]]])",
                 std::nullopt},
        ReadCase{"AnyOrderAndUnknownMembers", R"({"buckets":[{"x":[1,{}],"calls":1}],"extra":{"a":1},"v":1})",
                 std::nullopt},
        ReadCase{"NoResetMember", R"({"v":1,"buckets":[]})", std::nullopt},
        ReadCase{"ResetWithSpaceAndLowerZ", R"({"v":1,"resetOnUtc":"2026-01-02 03:04:05z","buckets":[]})",
                 std::nullopt},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF" + file_json(""), ReadFailure::Unparsable},
        ReadCase{"Empty", "", ReadFailure::Unparsable},
        ReadCase{"AllWhite", "  \n", ReadFailure::Unparsable},
        ReadCase{"TrailingContent", file_json("") + "x", ReadFailure::Unparsable},
        ReadCase{"MemberTwice", R"({"v":1,"v":1,"buckets":[]})", ReadFailure::Unparsable},
        ReadCase{"BucketMemberTwice", R"({"v":1,"buckets":[{"calls":1,"calls":2}]})", ReadFailure::Unparsable},
        ReadCase{"NoVersion", R"({"buckets":[]})", ReadFailure::Unparsable},
        ReadCase{"VersionNegative", R"({"v":-1,"buckets":[]})", ReadFailure::Unparsable},
        ReadCase{"VersionTooLarge", R"({"v":4294967296,"buckets":[]})", ReadFailure::Unparsable},
        ReadCase{"VersionFraction", R"({"v":1.0,"buckets":[]})", ReadFailure::Unparsable},
        ReadCase{"AnotherVersion", R"({"v":4294967295,"buckets":[]})", ReadFailure::AnotherVersion},
        ReadCase{"VersionZero", R"({"v":0})", ReadFailure::AnotherVersion},
        ReadCase{"TypesBeforeVersion", R"({"v":2,"buckets":[{"calls":-1}]})", ReadFailure::Unparsable},
        ReadCase{"VersionBeforeBucketList", R"({"v":2})", ReadFailure::AnotherVersion},
        ReadCase{"NoBucketList", R"({"v":1,"resetOnUtc":null})", ReadFailure::NoBucketList},
        ReadCase{"NullBucketList", R"({"v":1,"buckets":null})", ReadFailure::NoBucketList},
        ReadCase{"BucketListNotAnArray", R"({"v":1,"buckets":{}})", ReadFailure::Unparsable},
        ReadCase{"BadResetTime", R"({"v":1,"resetOnUtc":"2026-01-02T03:04:05+0200","buckets":[]})",
                 ReadFailure::Unparsable},
        ReadCase{"NoDate", R"({"v":1,"buckets":[{"day":"2026-02-30"}]})", ReadFailure::Unparsable},
        ReadCase{"ShortYear", R"({"v":1,"buckets":[{"day":"226-02-03"}]})", ReadFailure::Unparsable},
        ReadCase{"UnknownKind", R"({"v":1,"buckets":[{"kind":"translation"}]})", ReadFailure::Unparsable},
        ReadCase{"CounterBeyond64Bits", R"({"v":1,"buckets":[{"calls":18446744073709551616}]})",
                 ReadFailure::Unparsable},
        ReadCase{"CounterAsText", R"({"v":1,"buckets":[{"calls":"1"}]})", ReadFailure::Unparsable},
        ReadCase{"LongBucketArray", R"({"v":1,"buckets":[["2026-12-14","a","b","KeyTest",1,2,3,4,5,6,7,8,9,10,11]]})",
                 ReadFailure::Unparsable},
        ReadCase{"RootNotAnObject", R"("v")", ReadFailure::Unparsable}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A missing day, provider, model and kind default to the first day, two empty names and
// Translation, so the three objects share one key and merge: calls give 2 + 3 = 5, and
// outputTokens stays at the top when 1 is added. The parser keeps a bucket without a provider;
// dropping it is left to the load.
TEST(LedgerReaderBuckets, MissingMembersTakeDefaultsAndNullsAndRepeatsMerge) {
    auto file = ledger::parse(
        R"({"v":1,"buckets":[null,{"calls":2},{"day":"0001-01-01","kind":"Translation","calls":3,"outputTokens":18446744073709551615},)"
        R"({"outputTokens":1},null]})");
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->buckets.size(), 1u);
    const UsageBucket& bucket = file->buckets.begin()->second;
    EXPECT_EQ(bucket.day, first_day);
    EXPECT_EQ(bucket.provider, "");
    EXPECT_EQ(bucket.kind, UsageKind::Translation);
    EXPECT_EQ(bucket.calls, 5u);
    EXPECT_EQ(bucket.outputTokens, UINT64_MAX);
}

// Whatever this program writes reads back as the same ledger.
TEST(LedgerReaderBuckets, WhatIsWrittenReadsBackEqual) {
    // The fixed seed makes each run use the same buckets, so a failure can be repeated.
    std::mt19937_64 random(23);
    // Texts that stress the escaping: empty, quotes and backslash, control characters, and
    // characters of two, three and four bytes.
    const std::array<std::string, 6> texts = {"", "OpenAI", "a\"b\\c/d", "tab\there\nline\x01\x1f\x7f",
                                              "日本語 – émoji 😀", "OpenAICompatible"};
    for (int round = 0; round < 20; ++round) {
        UsageBuckets buckets;
        const int count = static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i) {
            UsageBucket bucket;
            // Counts from year 1. The largest offset, 3,649,999 days, is a little over 9,993
            // years, so the year keeps four digits as the format requires.
            bucket.day = CalendarDay{std::chrono::sys_days(test::day_of(1, 1, 1)) +
                                     std::chrono::days(random() % 3'650'000)};
            bucket.provider = texts[random() % texts.size()];
            bucket.model = texts[random() % texts.size()];
            bucket.kind = static_cast<UsageKind>(random() % 3);
            for (const UsageCounter& counter : usage_counters) {
                // About one counter in four gets the largest value, so numbers of 20 digits are
                // written and read often.
                bucket.*counter.member = (random() % 4 == 0) ? UINT64_MAX : random() % 100'000;
            }
            // Two random buckets can share a key. Merging them here gives the map the same shape
            // that the parser builds, without which the comparison would fail.
            ledger::merge_into(buckets, bucket);
        }
        std::optional<UtcTime> reset;
        if (round % 2 == 1) {
            // Whole milliseconds, because the file keeps three decimals and a finer time would not
            // read back equal. Even rounds have no reset time and cover the null.
            reset = UtcTime{std::chrono::milliseconds(static_cast<int64_t>(random() % 9'000'000'000'000))};
        }
        const std::string written = ledger::write(buckets, reset);
        auto read = ledger::parse(written);
        ASSERT_TRUE(read.has_value()) << written;
        EXPECT_EQ(read->buckets, buckets);
        EXPECT_EQ(read->reset_on_utc, reset);
        // Writing the parsed ledger again must give the same bytes, so equal ledgers have one
        // text.
        EXPECT_EQ(ledger::write(read->buckets, read->reset_on_utc), written);
    }
    EXPECT_EQ(ledger::write({}, std::nullopt), R"({"v":1,"resetOnUtc":null,"buckets":[]})");
}

// The quick reading of written files must never take a text that the strict reader reads
// otherwise: texts at the edges of what it takes, each read both ways.
TEST(LedgerReaderBuckets, QuickAndStrictReadingAgree) {
    // Takes the provider as a raw JSON literal, quotes included, so that broken strings, null and
    // numbers can be put in its place.
    const auto with_provider = [](std::string_view literal) {
        return fmt::format(R"({{"v":1,"buckets":[{{"day":"2026-12-14","provider":{},"calls":1}}]}})", literal);
    };
    // The number is pasted in unquoted, so malformed numbers and cut-off words reach the reader as
    // they stand.
    const auto with_calls = [](std::string_view number) {
        return fmt::format(R"({{"v":1,"buckets":[{{"provider":"a","calls":{}}}]}})", number);
    };
    // Structural edges: buckets out of order or repeated, stray commas, a missing colon, a text
    // that stops early, doubled members, and NUL bytes before or after the object. Some are valid
    // and some are not, and this test does not say which; it asks for the same answer from both
    // readers.
    std::vector<std::string> texts = {
        file_json(one_bucket),
        file_json(bucket_json("2026-12-14", "b", "m", "Improvement", 1) + "," + one_bucket + "," +
                  bucket_json("2026-12-14", "b", "m", "Improvement", 2)),
        R"( { "v" : 1 , "resetOnUtc" : "2026-01-02T03:04:05.123456789Z" , "buckets" : [ null , { } ] } )",
        R"({"v":1,"buckets":[],})",
        R"({"v":1,"buckets":[{"calls":1},]})",
        R"({"v":1,"buckets":[{"calls":1,}]})",
        R"({"v":1,"buckets":[{"calls" 1}]})",
        R"({"v":1,"buckets":[)",
        R"({"v":1,"buckets":[]}])",
        R"({"v":1,"buckets":[[]]})",
        R"({"v":1,"buckets":[{"":1,"calls":1}]})",
        R"({"v":1,"buckets":[]})",
        R"({"v":1,"buckets":[{"day":20261214}]})",
        R"({"v":1,"buckets":[{"kind":null}]})",
        R"({"v":1,"buckets":[{"kind":"KeyTest","kind":"KeyTest"}]})",
        R"({"v":1,"resetOnUtc":"2026-01-02T03:04:05Z","resetOnUtc":null,"buckets":[]})",
        R"({"v":01,"buckets":[]})",
        R"({"v":1e0,"buckets":[]})",
        std::string(R"({"v":1,"buckets":[]})") + '\0',
        std::string(R"({"v":1,"buckets":[]})") + '\0' + "x",
        '\0' + std::string(R"({"v":1,"buckets":[]})"),
    };
    // Valid and invalid escapes, a surrogate pair and a lone surrogate, byte sequences that are
    // not valid UTF-8, and raw control characters. A quick scan for the closing quote could let
    // some of these through where the strict reader refuses them.
    for (std::string_view literal :
         {R"("a\"b\\c\/d\be\ff\ng\rh\ti")", R"("\u0041")", R"("\ud83d\ude00")", R"("\ud800")", R"("\x")",
          "\"日本語 😀\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE6\x97\"",
          "\"\x80\"", "\"\xFF\"", "\"a\x01\"", "\"a\tb\"", "\"a\x7F\"", R"("")", R"("a)", "null", "1"}) {
        texts.push_back(with_provider(literal));
    }
    // Built from parts because a string made from a plain literal would end at the NUL.
    texts.push_back(with_provider(std::string("\"a") + '\0' + "b\""));
    // Long texts are scanned by blocks of bytes: each kind of byte at the edges of a block.
    for (size_t offset : {15, 16, 17, 31, 32, 33}) {
        for (std::string_view inserted : {"\x80", "\xC3\xA9", "\\n", "\\u0041", "\x01", "\"", ""}) {
            // The b after the inserted bytes makes the scan go on past them. With offset 15 the
            // inserted byte is the 16th of the string, with 16 the 17th, so it falls just before
            // and just after a block edge. An inserted quote ends the string early and leaves
            // stray text behind it.
            texts.push_back(with_provider(fmt::format("\"{}{}b\"", std::string(offset, 'a'), inserted)));
        }
    }
    // Covers leading zeros, signs, fractions and exponents, the largest 64-bit value and the one
    // after it, and words that are cut short or run on.
    for (std::string_view number : {"0", "00", "01", "-0", "-1", "1e2", "1E2", "1.5", "1.", "+1", "18446744073709551615",
                                    "18446744073709551616", "99999999999999999999", "1x", "true", "nul", "nulls"}) {
        texts.push_back(with_calls(number));
    }
    // Compares the whole result, so the readers must agree on the ledger when they accept a text
    // and on the reason when they refuse it.
    for (const std::string& text : texts) EXPECT_EQ(ledger::parse(text), ledger::parse_strictly(text)) << text;
}

// These names appear in the warning lines, so they are part of the expected output above. An error
// made from a message has the kind Other, while an error number without a kind of its own, such as
// ECHILD, is Uncategorized.
TEST(IoErrorKindName, NamesTheKindsOfTheFailureLines) {
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(ENOENT)), "NotFound");
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(EACCES)), "PermissionDenied");
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(ENOSPC)), "StorageFull");
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(EXDEV)), "CrossesDevices");
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(ENOTDIR)), "NotADirectory");
    EXPECT_EQ(io_error_kind_name(IoError::other("no parent folder")), "Other");
    EXPECT_EQ(io_error_kind_name(IoError::from_errno(ECHILD)), "Uncategorized");
}

}  // namespace
}  // namespace vellumary
