// The history and backup commands reach their jobs through the engine's storage workers.
#include <gtest/gtest.h>

#include "core/cache/memory_cache.h"
#include "core/engine/engine.h"
#include "core/history/backup.h"
#include "core/history/history_store.h"
#include "core/translate/cache_key.h"
#include "support/own_network.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

HistoryEntry entry(std::string id, std::string source) {
    HistoryEntry made;
    made.id = std::move(id);
    made.provider = "OpenAI";
    made.target_language = "en";
    // Has to come before the next line, which moves source away. For "Hallo" the translation
    // becomes "Hello Hallo".
    made.translated_text = "Hello " + source;
    made.source_text = std::move(source);
    return made;
}

std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// The engine comes last among the members, so it is destroyed before the network, stores and queue
// it works with. The engine gets only a reference to the runtime, which network owns.
class HistoryCommands : public testing::Test {
protected:
    test::TempDir dir;
    test::OwnNetwork network = test::own_network({});
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>([](const AppEvent&) {});
    std::shared_ptr<HistoryStore> history =
        std::make_shared<HistoryStore>(HistoryPlaces{dir / "history.v2.json", std::nullopt, false});
    std::shared_ptr<MemoryCache> cache = std::make_shared<MemoryCache>(MemoryCache::default_capacity, nullptr);
    std::optional<Engine> engine;

    void SetUp() override {
        ASSERT_TRUE(network.client);
        engine.emplace(events, nullptr,
                       EngineSeams{[this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
                                       return std::ref(*network.runtime);
                                   },
                                   {}});
    }

    // Waits until every job sent so far has run.
    void flush() {
        auto done = engine::make_flush();
        engine->send(std::move(done.command));
        // A failed ASSERT leaves only this helper. The test body goes on and its own checks then
        // run against unfinished work.
        ASSERT_EQ(engine::wait_for_flush(done, engine::system_wait_clock().now(), engine::system_wait_clock()),
                  engine::FlushResult::Done);
    }

    [[nodiscard]] std::vector<AppEvent::HistoryChanged> reports() {
        std::vector<AppEvent::HistoryChanged> out;
        // Takes everything out of the queue and throws away events of other kinds, so a second
        // call sees only newer reports.
        for (const auto& event : events->drain()) {
            if (const auto* changed = event.get_if<AppEvent::HistoryChanged>()) out.push_back(*changed);
        }
        return out;
    }
};

TEST_F(HistoryCommands, RecordDeleteRestoreClearAndLoadRunInOrder) {
    CachedTranslation cached;
    cached.key = std::string(64, 'k');
    cached.translated_text = "Hello Hallo";
    // Filed under the fingerprint of the source text, which is how the delete command below can
    // find it from "Hallo" alone.
    cache->put(cache_key::source_fingerprint("Hallo"), cached);

    engine->send(EngineCommand::RecordTranslation{std::make_unique<HistoryEntry>(entry("a", "Hallo")), history});
    engine->send(EngineCommand::RecordTranslation{std::make_unique<HistoryEntry>(entry("b", "Welt")), history});
    engine->send(EngineCommand::DeleteHistoryEntry{"a", "Hallo", history, 5, cache});
    engine->send(EngineCommand::RestoreHistoryEntry{std::make_unique<HistoryEntry>(entry("a", "Hallo")), history, 6});
    engine->send(EngineCommand::LoadHistory{history, 7});
    engine->send(EngineCommand::ClearHistory{history, 8, cache});
    // The jobs run on workers, so the reports can only be relied on after this.
    flush();

    const auto seen = reports();
    // Six commands give four reports, for requests 5 to 8, because recording a translation posts
    // no HistoryChanged.
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_EQ(seen[0].request, 5U);
    EXPECT_EQ(ids(seen[0].entries), std::vector<std::string>{"b"});
    EXPECT_EQ(seen[1].request, 6U);
    // The helper sets no time on either entry, and a restored entry goes behind those of the same
    // time, so "a" returns after "b".
    EXPECT_EQ(ids(seen[2].entries), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(seen[3].request, 8U);
    EXPECT_TRUE(seen[3].entries.empty());
    EXPECT_FALSE(cache->lookup(cache_key::source_fingerprint("Hallo"), cached.key)) << "the delete took the cached translation with it";
}

// A missing entry, store or backup job must neither crash a worker nor produce a report. The flush
// proves that the engine still works after them.
TEST_F(HistoryCommands, CommandsWithoutTheirStoreOrEntryAreDropped) {
    engine->send(EngineCommand::RecordTranslation{nullptr, history});
    engine->send(EngineCommand::LoadHistory{nullptr, 1});
    engine->send(EngineCommand::BackupTranslation{nullptr});
    flush();
    EXPECT_TRUE(reports().empty());
}

TEST_F(HistoryCommands, ABackupIsWrittenOnTheBackupWorker) {
    const fs::path folder = dir / "backups";
    // The folder is created up front, so the test covers writing the file and not creating the
    // directory.
    fs::create_directories(folder);
    auto job = std::make_shared<BackupJob>();
    job->folder = folder.string();
    job->record.source_text = "Hallo";
    job->record.translated_text = "Hello";
    job->record.timestamp = UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 15)};
    // The date is part of the job, so the file name expected below does not depend on the day the
    // test runs.
    job->today = std::chrono::year(2026) / 12 / 15;
    engine->send(EngineCommand::BackupTranslation{job});
    // The flush has to cover the backup worker as well as the history work, or the file might not
    // exist yet when it is looked for.
    flush();
    EXPECT_TRUE(fs::exists(folder / "translations_2026-12-15.jsonl"));
}

}  // namespace
}  // namespace vellumary
