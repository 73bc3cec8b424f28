/*
 * Checks how text becomes a token estimate, and how one usage reading becomes a log line, a sink
 * call and a ledger bucket. The recording test hands the meter a sink that keeps what it receives
 * as text, then compares that text and the captured log with exact strings. The bucket deltas are
 * built directly, with no sink or log.
 */
#include "core/usage/meter.h"

#include <gtest/gtest.h>

#include "usage_support.h"

namespace vellumary {
namespace {

// Tokens are the weight divided by four, rounded up. "Ünïcödé ok" has six ASCII characters at 1
// and four accented letters at 2, so it weighs 14 and gives 4 tokens. The emoji is two UTF-16
// units at 4 each, hence 8.
TEST(TokenEstimates, WeighUtf16UnitsAndRoundUp) {
    struct Case {
        std::string_view text;
        uint64_t weight;
        uint64_t tokens;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"abcd", 4, 1},
        {"abcde", 5, 2},
        {"é", 2, 1},
        {"日", 4, 1},
        {"한", 4, 1},
        {"😀", 8, 2},
        {"\u2E7F", 2, 1},  // the last unit below U+2E80 weighs 2
        {"\u2E80", 4, 1},
        {"\x7F\xC2\x80", 3, 1},
        {"Ünïcödé ok", 14, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(meter::text_weight(c.text), c.weight) << c.text;
        EXPECT_EQ(meter::estimate_text_tokens(c.text), c.tokens) << c.text;
    }
}

TEST(TokenEstimates, EachMessageIsRoundedOnItsOwn) {
    ChatRequest prompt;
    prompt.messages = {{ChatRole::User, "a"}, {ChatRole::Assistant, "b"}};
    EXPECT_EQ(meter::estimate_tokens(prompt), 2u);
    prompt.system = "abcde";
    // The system text adds 2 to the two messages at 1 each. Weighing the three texts together
    // would give 7, and so 2 tokens instead of 4.
    EXPECT_EQ(meter::estimate_tokens(prompt), 4u);
    EXPECT_EQ(meter::estimate_tokens(ChatRequest{}), 0u);
}

// Both callbacks append to one list under the prefix `call` or `hit`, so a usage sent to the wrong
// callback, or out of order, changes the list.
struct RecordingSink : UsageSink {
    std::vector<std::string> calls;
    void record_call(std::string_view provider, std::string_view model, UsageKind kind, const MeteredUsage& usage) override {
        calls.push_back(fmt::format("call {} {} {} {} {} {} {}", provider, model, usage_kind_name(kind),
                                    usage.input_tokens, usage.output_tokens, usage.cached_input_tokens,
                                    usage.estimated));
    }
    void record_cache_hit(std::string_view provider, std::string_view model, UsageKind kind,
                          const MeteredUsage& saved) override {
        calls.push_back(fmt::format("hit {} {} {} {} {} {} {}", provider, model, usage_kind_name(kind),
                                    saved.input_tokens, saved.output_tokens, saved.cached_input_tokens,
                                    saved.estimated));
    }
};

TEST(Meter, WritesItsLineThenPassesTheUsageOn) {
    test::CapturedLog log(log::Level::Info);
    RecordingSink sink;
    meter::record(sink, "OpenAI", "gpt-6-luna", UsageKind::Improvement, {10, 20, 3, true});
    // The empty model is still printed, which leaves two spaces after `Claude` in the expected
    // strings.
    meter::record_cache_hit(sink, "Claude", "", UsageKind::Translation, {1, 2, 0, false});
    EXPECT_EQ(log.messages("vellumary_core::usage::meter"),
              (std::vector<std::string>{"[Usage] OpenAI gpt-6-luna Improvement in=10 out=20 cached=3 estimated=true",
                                        "[Usage] Claude  Translation cache hit saved in=1 out=2 cached=0 estimated=false"}));
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"call OpenAI gpt-6-luna Improvement 10 20 3 true",
                                                    "hit Claude  Translation 1 2 0 false"}));
}

TEST(Meter, DeltasCarryOnlyTheirOwnCounters) {
    const UsageBucket call = ledger::call_delta({5, 6, 7, true});
    UsageBucket expected_call;
    expected_call.calls = 1;
    expected_call.inputTokens = 5;
    expected_call.outputTokens = 6;
    expected_call.cachedInputTokens = 7;
    expected_call.estimatedCalls = 1;
    EXPECT_EQ(call, expected_call);
    // The same three token counts now land in the saved counters, while `calls` and the plain
    // token counters keep their defaults.
    const UsageBucket hit = ledger::cache_hit_delta({5, 6, 7, false});
    UsageBucket expected_hit;
    expected_hit.cacheHits = 1;
    expected_hit.savedInputTokens = 5;
    expected_hit.savedOutputTokens = 6;
    expected_hit.savedCachedInputTokens = 7;
    EXPECT_EQ(hit, expected_hit);
}

}  // namespace
}  // namespace vellumary
