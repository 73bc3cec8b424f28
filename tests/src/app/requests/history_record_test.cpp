// What a finished translation leaves behind: the cache entry, the backup line and the history
// entry, in that order and each only when it applies.
#include "core/cache/memory_cache.h"
#include "core/history/backup.h"
#include "core/history/history_store.h"
#include "src/app/requests/history_record.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

// Checks which commands a finished translation sends and in what order. `record` passes a
// FinishedTranslation to make_history_entry with a sender that collects the commands in a list, so
// a test can open them one by one. The fixture's values describe a case in which all three
// commands apply, and each further test changes only what it wants left out.
class HistoryRecordTest : public testing::Test {
protected:
    HistoryRecordTest() {
        summary.source_text = "Hello";
        summary.provider_id = "Claude";
        summary.model = "model-1";
        summary.cache_key = std::string(64, 'b');
        summary.source_fingerprint = std::string(32, 'a');
        answer = FinishedAnswer{"Bonjour", "en", "fr", std::nullopt};
    }

    // `expected` is the wanted return value, which is separate from the commands: a cached answer
    // returns true and still sends none.
    std::vector<EngineCommand> record(const app::FinishedTranslation& finished, bool expected = true) {
        std::vector<EngineCommand> sent;
        EXPECT_EQ(app::make_history_entry(finished, [&](EngineCommand c) { sent.push_back(std::move(c)); }, now),
                  expected);
        return sent;
    }

    RequestSummary summary;
    FinishedAnswer answer;
    std::shared_ptr<MemoryCache> cache = std::make_shared<MemoryCache>();
    std::shared_ptr<HistoryStore> history =
        std::make_shared<HistoryStore>(HistoryPlaces{std::nullopt, std::nullopt, false});
    app::BackupSettings backup{"/backups", 7, true, true};
    // 23:00 UTC on 15 December, so a day taken from a clock east of UTC would already be the 16th.
    UtcTime now = UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 15)} + std::chrono::hours(23);
};

TEST_F(HistoryRecordTest, CacheBackupAndHistoryAreSentInThisOrderWithOneTime) {
    // The two counts add up to 8,000,000,000, more than 32 bits hold. The record must stop at
    // 4,294,967,295 and not wrap round to 3,705,032,704.
    const engine::TokenUsage usage{4'000'000'000, 4'000'000'000, 5, true};
    const auto sent = record({usage, summary, answer, cache, backup, history, false});
    ASSERT_EQ(sent.size(), 3U);
    auto& store = std::get<EngineCommand::StoreInCache>(sent[0].value);
    EXPECT_EQ(store.cache_key, summary.cache_key);
    EXPECT_EQ(store.source_fingerprint, summary.source_fingerprint);
    EXPECT_EQ(store.entry->translated_text, "Bonjour");
    EXPECT_EQ(store.entry->cached_input_tokens, 5U);
    EXPECT_TRUE(store.entry->usage_is_estimated);
    EXPECT_EQ(store.entry->created_utc, now);

    const auto& job = *std::get<EngineCommand::BackupTranslation>(sent[1].value).job;
    EXPECT_EQ(job.folder, "/backups");
    EXPECT_EQ(job.retention_days, 7U);
    EXPECT_EQ(job.today, std::chrono::year(2026) / 12 / 15);
    EXPECT_EQ(job.record.tokens_used, 4'294'967'295U);  // the sum is capped
    EXPECT_EQ(job.record.provider_name, "Claude");
    EXPECT_TRUE(job.record.is_success);

    const auto& entry = *std::get<EngineCommand::RecordTranslation>(sent[2].value).entry;
    EXPECT_EQ(entry.id.size(), 36U);
    EXPECT_EQ(entry.timestamp_utc, now);
    EXPECT_EQ(entry.source_text, "Hello");
    EXPECT_EQ(entry.detected_language, "en");
}

TEST_F(HistoryRecordTest, WhatIsMissingOrOffIsLeftOut) {
    backup.enabled = false;
    // The cache is left out by a null pointer, the backup by its switch although its folder is
    // still set. Missing usage does not hold the history entry back.
    const auto sent = record({std::nullopt, summary, answer, nullptr, backup, history, false});
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_NE(std::get_if<EngineCommand::RecordTranslation>(&sent[0].value), nullptr);
}

TEST_F(HistoryRecordTest, ACachedAnswerIsRecordedNowhereAndABlankOneFails) {
    EXPECT_TRUE(record({std::nullopt, summary, answer, cache, backup, history, true}).empty());
    // White space alone counts as blank, and the result is then false with no command sent.
    answer.text = " \n\t";
    EXPECT_TRUE(record({std::nullopt, summary, answer, cache, backup, history, false}, false).empty());
}

}  // namespace
}  // namespace vellumary
