/*
 * Pins down the JSON form of one cached translation: the exact text written for it and which texts
 * are accepted back. A filled-in entry is written to JSON and then altered by text replacements,
 * so a case differs from a good file mainly in the detail it is about. The table of altered texts
 * serves two tests: one checks the verdict of the usable-entry reader, the other runs the same
 * texts and some harder ones through the quick and the strict parser and compares the results,
 * errors included.
 */
#include "core/cache/cached_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vellumary {
namespace {

using namespace std::chrono;

constexpr std::string_view sample_key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The values make the written form telling: the text needs escapes for its quotes and line break
// and has a non-ASCII letter, and one token count is absent while another is 0, which must not be
// mixed up.
CachedTranslation sample() {
    CachedTranslation entry;
    entry.key = std::string(sample_key);
    entry.provider = "openai";
    entry.model = "gpt-4o-mini";
    entry.was_improvement = true;
    entry.detected_language = "de";
    entry.target_language = "en";
    entry.translated_text = "Hello \"world\"\n\u00e9";
    entry.created_utc = UtcTime(sys_days(2026y / March / 5) + 14h + 7min + 9s + 123ms);
    entry.input_tokens = 12;
    entry.output_tokens = std::nullopt;
    entry.cached_input_tokens = 0;
    entry.usage_is_estimated = true;
    return entry;
}

// Changes only the first match, so replacing "{" puts new members at the front of the object. A
// missing match fails the test, since the case would otherwise run on the unchanged text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(CachedTranslationJson, WritesTheMembersCompactlyInDeclaredOrder) {
    EXPECT_EQ(cached_translation::to_json(sample()),
              "{\"version\":1,\"key\":\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\","
              "\"provider\":\"openai\",\"model\":\"gpt-4o-mini\",\"was_improvement\":true,"
              "\"detected_language\":\"de\",\"target_language\":\"en\","
              "\"translated_text\":\"Hello \\\"world\\\"\\n\u00e9\",\"created_utc\":\"2026-03-05T14:07:09.123Z\","
              "\"input_tokens\":12,\"output_tokens\":null,\"cached_input_tokens\":0,\"usage_is_estimated\":true}");
}

TEST(CachedTranslationJson, RoundTripKeepsEveryMemberWithTheTimeCutToMilliseconds) {
    CachedTranslation entry = sample();
    // The seconds become 09.123456789 and are written as 09.123, so the part below a millisecond
    // is lost on the way back.
    entry.created_utc += 456789ns;
    // This is 18446744073709551615; the table of read cases has a count one higher, which is
    // refused.
    entry.output_tokens = UINT64_MAX;
    auto read = cached_translation::read_usable(cached_translation::to_json(entry), sample_key);
    ASSERT_TRUE(read.has_value());
    CachedTranslation expected = entry;
    expected.created_utc = sample().created_utc;
    EXPECT_EQ(*read, expected);
}

struct ReadCase {
    std::string_view name;
    std::string text;
    bool usable;
};

// The texts to replace are in escaped form, as they stand in the JSON, so a line break is a
// backslash and an n. Blank is judged after unescaping and includes U+3000 and U+00A0. A known
// member given twice is refused, an unknown one is not.
std::vector<ReadCase> read_cases() {
    const std::string base = cached_translation::to_json(sample());
    const std::string other_key(64, 'f');
    return {
        {"as written", base, true},
        {"surrounded by whitespace", " \t\r\n" + base + "\r\n\t ", true},
        {"version 2", replaced(base, "\"version\":1", "\"version\":2"), false},
        {"version 0", replaced(base, "\"version\":1", "\"version\":0"), false},
        {"no version", replaced(base, "\"version\":1,", ""), true},
        {"blank translation", replaced(base, "Hello \\\"world\\\"\\n\u00e9", "  \\n\\r\\t "), false},
        {"ideographic spaces only", replaced(base, "Hello \\\"world\\\"\\n\u00e9", "\u3000\u00a0"), false},
        {"empty translation", replaced(base, "Hello \\\"world\\\"\\n\u00e9", ""), false},
        {"other key", replaced(base, std::string(sample_key), other_key), false},
        {"unknown member", replaced(base, "{", "{\"extra\":[1,{\"a\":null}],"), true},
        {"input tokens missing", replaced(base, "\"input_tokens\":12,", ""), true},
        {"input tokens negative", replaced(base, "\"input_tokens\":12", "\"input_tokens\":-1"), false},
        {"input tokens fraction", replaced(base, "\"input_tokens\":12", "\"input_tokens\":1.5"), false},
        {"input tokens as text", replaced(base, "\"input_tokens\":12", "\"input_tokens\":\"12\""), false},
        {"tokens beyond 64 bits", replaced(base, "\"input_tokens\":12", "\"input_tokens\":18446744073709551616"),
         false},
        {"trailing text", base + "x", false},
        {"second value", base + "{}", false},
        {"repeated member", replaced(base, "{", "{\"model\":\"m\","), false},
        {"repeated unknown member", replaced(base, "{", "{\"x\":1,\"x\":2,"), true},
        {"wrong type", replaced(base, "\"was_improvement\":true", "\"was_improvement\":\"yes\""), false},
        {"missing provider", replaced(base, "\"provider\":\"openai\",", ""), false},
        {"missing time", replaced(base, "\"created_utc\":\"2026-03-05T14:07:09.123Z\",", ""), false},
        {"impossible day", replaced(base, "2026-03-05T", "2026-02-30T"), false},
        {"time without zone", replaced(base, "09.123Z", "09.123"), false},
        {"missing estimate flag", replaced(base, ",\"usage_is_estimated\":true", ""), true},
        {"truncated", base.substr(0, base.size() - 10), false},
        {"empty file", "", false},
        {"byte-order mark", "\xEF\xBB\xBF" + base, false},
        {"not an object", "\"text\"", false},
        {"empty object", "{}", false},
    };
}

TEST(CachedTranslationJson, AcceptsOnlyUsableFiles) {
    for (const ReadCase& row : read_cases()) {
        EXPECT_EQ(cached_translation::read_usable(row.text, sample_key).has_value(), row.usable) << row.name;
    }
}

// The quick reading of written entries must never read a text otherwise than the strict reader,
// nor fail with another error.
TEST(CachedTranslationJson, QuickAndStrictReadingAgree) {
    std::vector<std::string> texts;
    for (const ReadCase& row : read_cases()) texts.push_back(row.text);
    const std::string base = cached_translation::to_json(sample());
    const std::string_view text = "Hello \\\"world\\\"\\n\u00e9";
    // Put in place of the translated text: valid escapes, a lone surrogate as an escape and as raw
    // bytes, an unknown escape, a four-byte character and raw control bytes. No outcome is stated,
    // only that both readers agree on it.
    for (std::string_view other : {"\\u0041", "\\ud800", "a\\/b\\b\\f\\r\\t", "\\q", "\xED\xA0\x80", "\xF0\x9F\x98\x80",
                                   "a\x01", "a\tb"}) {
        texts.push_back(replaced(base, text, other));
    }
    // Number and literal edges: a leading zero, 2^32, which would turn into 0 if cut to 32 bits,
    // and a letter glued to true. The last text has spaces around its tokens and gives
    // input_tokens twice, first as null and then as 12.
    texts.push_back(replaced(base, "\"input_tokens\":12", "\"input_tokens\":012"));
    texts.push_back(replaced(base, "\"version\":1", "\"version\":4294967296"));
    texts.push_back(replaced(base, "\"was_improvement\":true", "\"was_improvement\":truex"));
    texts.push_back(replaced(base, "{", "{ \"input_tokens\" : null , "));
    for (const std::string& entry : texts) {
        EXPECT_EQ(cached_translation::parse(entry), cached_translation::parse_strictly(entry)) << entry;
    }
}

// The sample has true for the estimate flag, so the false read here can only be the default.
// output_tokens is written as null and cached_input_tokens as 0, which shows that null reads as no
// value while 0 stays a count.
TEST(CachedTranslationJson, DefaultsOfOptionalMembers) {
    const std::string base = cached_translation::to_json(sample());
    std::string text = replaced(base, "\"version\":1,", "");
    text = replaced(text, "\"input_tokens\":12,", "");
    text = replaced(text, ",\"usage_is_estimated\":true", "");
    auto read = cached_translation::read_usable(text, sample_key);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->version, 1u);
    EXPECT_EQ(read->input_tokens, std::nullopt);
    EXPECT_EQ(read->output_tokens, std::nullopt);
    EXPECT_EQ(read->cached_input_tokens, 0u);
    EXPECT_FALSE(read->usage_is_estimated);
}

// 16:07 at two hours ahead of UTC is 14:07 UTC, the sample's own time.
TEST(CachedTranslationJson, TimeWithAnOffsetIsTheSameInstantInUtc) {
    const std::string text =
        replaced(cached_translation::to_json(sample()), "2026-03-05T14:07:09.123Z", "2026-03-05T16:07:09.123+02:00");
    auto read = cached_translation::read_usable(text, sample_key);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->created_utc, sample().created_utc);
}

// Goes through parse for the error message, which names the member at fault. The extra key stands
// in front of the real one, so the member is met twice.
TEST(CachedTranslationJson, ParseNamesTheFailure) {
    const std::string base = cached_translation::to_json(sample());
    auto missing = cached_translation::parse(replaced(base, "\"model\":\"gpt-4o-mini\",", ""));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing field `model`");
    auto repeated = cached_translation::parse(replaced(base, "{", "{\"key\":\"a\","));
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().message, "duplicate field `key`");
}

}  // namespace
}  // namespace vellumary
