/*
 * Runs the usage jobs directly on the test's thread, with a real ledger and price file in a
 * temporary directory. Jobs change the ledger or the file and hand a report to a callback, which
 * the fixture collects in reports. The tests mainly pin down when a report is sent: loading and
 * resetting send one, while recording prices does so only after a successful write.
 */
#include "core/usage/jobs.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "usage_support.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using test::day_of;

class UsageJobs : public testing::Test {
protected:
    // Stays first: the paths below are built from it, and members are initialised in the order of
    // declaration. The ledger needs clock in the same way.
    test::TempDir dir;
    fs::path listed_path = dir / "listed_prices.v2.json";
    test::SetClock clock;
    UsageLedger ledger{dir / "usage.v2.json", std::nullopt, false, clock.clock()};
    std::vector<UsageReport> reports;
    // Stores reports in the order of the calls. It captures the fixture itself, so it must not be
    // used after the test.
    UsageReporter report = [this](UsageReport report) { reports.push_back(std::move(report)); };

    // A listing with the single model "m"; with nullopt for prices it holds nothing worth saving.
    PriceListing listing(std::optional<vellumary::ListedPrices> prices, uint64_t request) {
        return {{{"m", std::nullopt, prices, std::nullopt}}, "OpenRouter", request, day_of(2026, 12, 15)};
    }
};

TEST_F(UsageJobs, CallsAndCacheHitsAddTheirCounters) {
    engine::record_call_job(ledger, "OpenAI", "m", UsageKind::Translation, {3, 4, 5, true});
    // The hit goes to the same bucket as the call but raises only the saved counters. Its flag is
    // false, so savedEstimatedHits stays 0 although the call before it was an estimate.
    engine::record_cache_hit_job(ledger, "OpenAI", "m", UsageKind::Translation, {6, 7, 8, false});
    const UsageBucket bucket = ledger.snapshot().buckets.at(0);
    EXPECT_EQ(bucket.calls, 1u);
    EXPECT_EQ(bucket.estimatedCalls, 1u);
    EXPECT_EQ(bucket.inputTokens, 3u);
    EXPECT_EQ(bucket.cacheHits, 1u);
    EXPECT_EQ(bucket.savedCachedInputTokens, 8u);
    EXPECT_EQ(bucket.savedEstimatedHits, 0u);
}

TEST_F(UsageJobs, ResetReportsTheEmptyLedgerWithTheListedPrices) {
    engine::record_call_job(ledger, "OpenAI", "m", UsageKind::Translation, {3, 4, 5, false});
    // Puts prices on disk first, so the test can show that a reset empties the ledger and leaves
    // them alone.
    ASSERT_EQ(listed::merge_and_save(listed_path, "OpenRouter", listing(vellumary::ListedPrices{1, 2, 3}, 0).models,
                                     day_of(2026, 12, 1)),
              true);
    engine::reset_usage_job(ledger, listed_path, 41, report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].request, 41u);
    EXPECT_TRUE(reports[0].snapshot.buckets.empty());
    EXPECT_EQ(reports[0].snapshot.reset_on_utc, clock.now.utc);
    EXPECT_EQ(reports[0].prices, listed::read(listed_path));
    // Without this the comparison above would also hold if both sides were empty.
    EXPECT_FALSE(reports[0].prices.empty());
}

TEST_F(UsageJobs, LoadReportsInEveryCase) {
    // Neither a missing path nor an unreadable file may suppress the report; the prices are then
    // just empty.
    engine::load_usage_job(std::nullopt, 1, ledger, report);
    test::write_file(listed_path, "damaged");
    engine::load_usage_job(listed_path, 2, ledger, report);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].request, 2u);
    EXPECT_TRUE(reports[1].prices.empty());
    // Loading must not overwrite a file that it can't read.
    EXPECT_EQ(test::read_file(listed_path), "damaged");
}

TEST_F(UsageJobs, RecordingReportsOnlyWhenTheFileWasWritten) {
    test::CapturedLog log(log::Level::Info);
    // No path here and no prices in the next call: neither writes a file, so neither reports.
    engine::record_listed_prices_job(std::nullopt, listing(vellumary::ListedPrices{1, 2, 3}, 1), ledger, report);
    engine::record_listed_prices_job(listed_path, listing(std::nullopt, 2), ledger, report);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(fs::exists(listed_path));

    engine::record_call_job(ledger, "OpenRouter", "m", UsageKind::Translation, {3, 4, 5, false});
    engine::record_listed_prices_job(listed_path, listing(vellumary::ListedPrices{1, 2, 3}, 3), ledger, report);
    // The same prices again still count as a write and give a second report, told apart by its
    // request number.
    engine::record_listed_prices_job(listed_path, listing(vellumary::ListedPrices{1, 2, 3}, 4), ledger, report);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].request, 3u);
    EXPECT_EQ(reports[1].request, 4u);
    EXPECT_EQ(reports[1].snapshot.buckets.size(), 1u);
    EXPECT_EQ(listed::lookup(reports[1].prices, "OpenRouter", "m", day_of(2026, 12, 15))->input_micro, 1u);

    // A relative path is refused with a log line, and the count of reports stays at two.
    engine::record_listed_prices_job(fs::path("relative.json"), listing(vellumary::ListedPrices{1, 2, 3}, 5), ledger,
                                     report);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(log.messages("vellumary_core::engine"),
              (std::vector<std::string>{"[Usage] the listed prices of OpenRouter were not saved (a relative path)."}));
}

TEST_F(UsageJobs, AFailedWriteReportsNothing) {
    test::CapturedLog log(log::Level::Info);
    test::FailingCalls calls;
    // Makes the rename fail, the step that would put the new file in place.
    calls.rename_error = ENOENT;
    engine::record_listed_prices_job(listed_path, listing(vellumary::ListedPrices{1, 2, 3}, 3), ledger, report, calls);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(calls.renames, 1);  // not found is not tried again
    EXPECT_EQ(log.messages("vellumary_core::engine"),
              (std::vector<std::string>{"[Usage] the listed prices of OpenRouter were not saved (No such file or directory)."}));
}

}  // namespace
}  // namespace vellumary
