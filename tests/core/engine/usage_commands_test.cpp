// The usage commands reach their jobs on the engine's store worker and answer with UsageChanged:
// the counters as they stand, a reset, and a provider's listed prices merged into the file.
#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/usage/ledger.h"
#include "core/usage/meter.h"
#include "support/own_network.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr CalendarDay today = std::chrono::year(2026) / 12 / 15;
// The ledger's clock returns this moment and `today`, so the time of a reset can be compared
// exactly.
const UtcTime now{std::chrono::sys_days(today) + 9h};

class UsageCommands : public testing::Test {
protected:
    test::TempDir dir;
    test::OwnNetwork network = test::own_network({});
    // The callback does nothing; the events stay in the queue until reports() drains them.
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>([](const AppEvent&) {});
    // Shared with the engine, so counters a test adds directly are the ones the commands report.
    std::shared_ptr<UsageLedger> ledger =
        std::make_shared<UsageLedger>(std::nullopt, std::nullopt, false, [] { return LocalNow{now, today}; });
    // Built by start(), so that each test can choose its path. It is declared last and so
    // destroyed first, while the runtime it refers to in `network` still exists.
    std::optional<Engine> engine;

    // Has to come before flush() or a command, both of which use `engine` unchecked. Without a
    // path, listed prices have no file to go to.
    void start(std::optional<std::filesystem::path> listed_path) {
        ASSERT_TRUE(network.client);
        engine.emplace(events, ledger,
                       EngineSeams{[this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
                                       return std::ref(*network.runtime);
                                   },
                                   {}});
        engine->set_listed_prices_path(std::move(listed_path));
    }

    // Returns once the commands sent before it are done, so their reports are in the queue.
    void flush() {
        auto done = engine::make_flush();
        engine->send(std::move(done.command));
        ASSERT_EQ(engine::wait_for_flush(done, engine::system_wait_clock().now(), engine::system_wait_clock()),
                  engine::FlushResult::Done);
    }

    // Draining empties the queue: a second call returns only what came after the first. Events of
    // other kinds are dropped on the way.
    [[nodiscard]] std::vector<AppEvent::UsageChanged> reports() {
        std::vector<AppEvent::UsageChanged> out;
        for (const auto& event : events->drain()) {
            if (const auto* changed = event.get_if<AppEvent::UsageChanged>()) out.push_back(*changed);
        }
        return out;
    }
};

// The provider must match the one named in the command. An empty price means that the listing
// gives none.
Listed price(std::string model, std::optional<uint64_t> input, std::optional<uint64_t> output) {
    return Listed{"OpenRouter", std::move(model), input, output, std::nullopt, std::nullopt, today};
}

TEST_F(UsageCommands, LoadAndResetAnswerWithTheCountersAndTheirRequestNumbers) {
    start(std::nullopt);
    ledger->add("OpenAI", "gpt-5.1", UsageKind::Translation, ledger::call_delta(MeteredUsage{10, 4, 0, false}));
    engine->send(EngineCommand::LoadUsage{5});
    // Placed between two loads: the first still sees the 10 input tokens, the reset answers with
    // no buckets, and the second load shows that the reset time is remembered.
    engine->send(EngineCommand::ResetUsage{6});
    engine->send(EngineCommand::LoadUsage{7});
    flush();
    const auto answered = reports();
    ASSERT_EQ(answered.size(), 3U);
    EXPECT_EQ(answered[0].request, 5U);
    ASSERT_EQ(answered[0].buckets.size(), 1U);
    EXPECT_EQ(answered[0].buckets[0].inputTokens, 10U);
    EXPECT_FALSE(answered[0].reset_on);
    EXPECT_EQ(answered[1].request, 6U);
    EXPECT_TRUE(answered[1].buckets.empty());
    EXPECT_EQ(answered[1].reset_on, now);
    EXPECT_EQ(answered[2].request, 7U);
    EXPECT_EQ(answered[2].reset_on, now);
}

TEST_F(UsageCommands, ListedPricesAreMergedIntoTheFileAndReported) {
    const auto path = dir / "listed_prices.v2.json";
    start(path);
    engine->send(EngineCommand::RecordListedPrices{
        {price("vendor/model-a", 1'500'000, 6'000'000), price("vendor/model-b", std::nullopt, 2'000'000)},
        "OpenRouter", 9, today});
    flush();
    const auto answered = reports();
    ASSERT_EQ(answered.size(), 1U);
    EXPECT_EQ(answered[0].request, 9U);
    const auto& models = answered[0].listed.at("OpenRouter");
    ASSERT_EQ(models.size(), 2U);
    // The amounts pass through unchanged, since both sides count in the same micro units.
    EXPECT_EQ(models.at("vendor/model-a").front().input_micro, 1'500'000U);
    EXPECT_EQ(models.at("vendor/model-b").front().output_micro, 2'000'000U);
    EXPECT_TRUE(std::filesystem::exists(path));

    // Loading reads the same file back.
    engine->send(EngineCommand::LoadUsage{10});
    flush();
    const auto loaded = reports();
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_EQ(loaded[0].listed, answered[0].listed);
}

TEST_F(UsageCommands, WithoutAListedPricesPathTheListingIsDropped) {
    start(std::nullopt);
    engine->send(EngineCommand::RecordListedPrices{{price("vendor/model-a", 1, 2)}, "OpenRouter", 3, today});
    flush();
    // Not even an unchanged report is sent, so request 3 gets no answer.
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace vellumary
