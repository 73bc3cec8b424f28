// The usage of one call, the spacing of counted cache hits, and the choice and spacing of warm-ups.
#include "core/engine/text_job.h"
#include "core/engine/usage_meter.h"
#include "core/engine/warm_up.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// The prompt is worth 3 tokens by estimate, and the 4 passed as third argument is added on top, so
// an estimated input is 7 throughout the table.
TEST(SettleUsage, ReportedCountsWinAndMissingOnesAreEstimated) {
    ChatRequest chat;
    chat.system = "abcdefgh";                          // 2 tokens
    chat.messages = {{ChatRole::User, "abcd"}};        // 1 token
    // Five characters at weight 4 each make 20, and four units of weight make a token, just as the
    // eight ASCII letters above make 2.
    const std::string answer = "\u4f60\u597d\u4f60\u597d\u4f60";  // weight 20: 5 tokens
    struct Case {
        std::string_view name;
        std::optional<TokenUsage> record;
        // Decides the outcome when no count was reported: false settles to nothing, true to a full
        // estimate. The rows with at least one count pass false and are settled all the same.
        bool estimate;
        std::optional<engine::TokenUsage> settled;
    };
    // Cached tokens are taken out of an estimated input: 7 - 5 leaves 2, and 7 - 50 stops at 0
    // instead of wrapping round. A reported input is kept as it stands, so 10 with 1 cached stays
    // 10. One estimated side is enough to set the flag.
    const Case cases[] = {
        {"nothing reported, nothing seen", std::nullopt, false, std::nullopt},
        {"nothing reported, text seen", std::nullopt, true, engine::TokenUsage{3 + 4, 5, 0, true}},
        {"both counts", TokenUsage{10, 2, 1}, false, engine::TokenUsage{10, 2, 1, false}},
        {"input only", TokenUsage{10, std::nullopt, std::nullopt}, false, engine::TokenUsage{10, 5, 0, true}},
        {"output only", TokenUsage{std::nullopt, 2, std::nullopt}, false, engine::TokenUsage{7, 2, 0, true}},
        {"cached only", TokenUsage{std::nullopt, std::nullopt, 5}, false, engine::TokenUsage{2, 5, 5, true}},
        {"cached beyond the estimate", TokenUsage{std::nullopt, 1, 50}, false, engine::TokenUsage{0, 1, 50, true}},
        {"empty record, nothing seen", TokenUsage{}, false, std::nullopt},
        {"empty record, text seen", TokenUsage{}, true, engine::TokenUsage{7, 5, 0, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::settle_usage(c.record, chat, 4, answer, c.estimate), c.settled) << c.name;
    }
}

// Stores cache hits and drops ordinary calls, so the size of `hits` tells directly whether the
// meter let a hit through.
class CountingSink final : public UsageSink {
public:
    void record_call(std::string_view, std::string_view, UsageKind, const MeteredUsage&) override {}
    void record_cache_hit(std::string_view provider, std::string_view, UsageKind kind,
                          const MeteredUsage& saved) override {
        // The provider arrives as a view, so it is copied into a string that can outlive the call.
        hits.push_back({std::string(provider), kind, saved});
    }
    struct Hit {
        std::string provider;
        UsageKind kind;
        MeteredUsage saved;
    };
    std::vector<Hit> hits;
};

TEST(UsageMeter, AHitIsCountedOnceAMinuteAndNeverForAFreshEntry) {
    auto sink = std::make_shared<CountingSink>();
    UtcTime now = UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 15)};
    // The clock captures `now` by reference: moving the variable later in the test moves the
    // meter's time without any waiting.
    UsageMeter meter(sink, [&now] { return now; });
    CachedTranslation entry;
    entry.provider = "OpenAI";
    entry.translated_text = "abc";
    entry.created_utc = now - 30s;
    const ChatRequest chat{"", {{ChatRole::User, "abcdefgh"}}, "m", std::nullopt, std::nullopt};

    meter.record_cache_hit(entry, "k", chat);  // 30 s old: not counted
    EXPECT_TRUE(sink->hits.empty());

    entry.created_utc = now - 10min;
    meter.record_cache_hit(entry, "k", chat);
    now += 40s;
    meter.record_cache_hit(entry, "k", chat);  // 40 s after the counted one
    // Now 61 s after the counted hit but only 21 s after the refused one. Counting this one shows
    // that a refused hit does not restart the minute.
    now += 21s;
    meter.record_cache_hit(entry, "k", chat);  // 61 s after it
    ASSERT_EQ(sink->hits.size(), 2U);
    EXPECT_EQ(sink->hits[0].saved, (MeteredUsage{2, 1, 0, true}));  // estimated: no counts stored
    EXPECT_EQ(sink->hits[0].kind, UsageKind::Translation);

    // With both counts stored on the entry nothing is estimated. The clock has not moved since the
    // last counted hit, so it is the different key that lets this one through: spacing is kept per
    // key.
    entry.input_tokens = 9;
    entry.output_tokens = 4;
    entry.was_improvement = true;
    meter.record_cache_hit(entry, "other", chat);
    ASSERT_EQ(sink->hits.size(), 3U);
    EXPECT_EQ(sink->hits[2].saved, (MeteredUsage{9, 4, 0, false}));
    EXPECT_EQ(sink->hits[2].kind, UsageKind::Improvement);
}

// Time stands still until a test changes `at`, and waiting returns at once, so spacing is tested
// to the millisecond without sleeping.
class SetClock final : public engine::WaitClock {
public:
    time_point now() override { return at; }
    void wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point) override {}
    time_point at{};
};

WarmUpRequest warm_up(std::string_view provider, std::string local_server = "http://127.0.0.1:11434",
                      bool keep_alive = true) {
    WarmUpRequest request;
    // Precondition: the provider must be listed in the catalog, because the lookup result is
    // dereferenced unchecked.
    request.entry = *catalog::find(provider);
    request.local_server = std::move(local_server);
    request.keep_alive = keep_alive;
    request.model = "gemma3:4b";
    return request;
}

TEST(WarmUp, TheTargetFollowsTheEntryKindAndTheLocalHost) {
    const auto cloud = engine::warm_up_target(warm_up("OpenAI"));
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->request.method, HttpMethod::Head);
    EXPECT_EQ(cloud->request.url.text(), "https://api.openai.com/");
    EXPECT_EQ(cloud->spacing, 60s);

    const auto local = engine::warm_up_target(warm_up("Ollama"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->request.method, HttpMethod::Post);
    EXPECT_EQ(local->request.url.text(), "http://127.0.0.1:11434/api/generate");
    EXPECT_EQ(local->key, "ollama http://127.0.0.1:11434 gemma3:4b");
    EXPECT_EQ(local->spacing, 300s);

    EXPECT_FALSE(engine::warm_up_target(warm_up("Ollama", "http://192.168.1.20:11434")));  // not this machine
    // The address is the one accepted above, so it is the keep-alive flag alone that removes the
    // target.
    EXPECT_FALSE(engine::warm_up_target(warm_up("Ollama", "http://127.0.0.1:11434", false)));
    EXPECT_FALSE(engine::warm_up_target(warm_up("OpenAICompatible")));  // no address set
}

TEST(WarmUp, TheGateSpacesEachTargetInWholeSeconds) {
    SetClock clock;
    engine::WarmUpGate gate(clock);
    const auto cloud = *engine::warm_up_target(warm_up("Claude"));
    const auto local = *engine::warm_up_target(warm_up("Ollama"));
    // Both targets are admitted at the same instant, so one target's spacing does not hold back
    // the other.
    EXPECT_TRUE(gate.admit(cloud));
    EXPECT_TRUE(gate.admit(local));
    // 59.999 s counts as 59 whole seconds, short of the cloud target's 60. The next millisecond
    // completes the minute, and the refusal in between has not pushed it back.
    clock.at += 59s + 999ms;
    EXPECT_FALSE(gate.admit(cloud));
    clock.at += 1ms;
    EXPECT_TRUE(gate.admit(cloud));
    // The local target was admitted at 0 s, so it is refused at 260 s and admitted at 300 s,
    // exactly its spacing.
    clock.at += 200s;
    EXPECT_FALSE(gate.admit(local));
    clock.at += 40s;
    EXPECT_TRUE(gate.admit(local));
}

}  // namespace
}  // namespace vellumary
