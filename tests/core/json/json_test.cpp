#include "core/json/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

namespace vellumary {
namespace {

struct SyntaxCase {
    std::string_view text;
    std::string_view message;
    uint32_t line;
    uint32_t column;
};

class JsonSyntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntax, FailsWithTextAndPosition) {
    const SyntaxCase& c = GetParam();
    auto parsed = json::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
    EXPECT_EQ(parsed.error().position, (json::Position{c.line, c.column})) << c.text << " -> " << parsed.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSyntax,
    testing::Values(SyntaxCase{"", "EOF while parsing a value", 1, 0},
                    SyntaxCase{" \n\t", "EOF while parsing a value", 2, 1},
                    SyntaxCase{"{", "EOF while parsing an object", 1, 1},
                    SyntaxCase{"{\n", "EOF while parsing an object", 2, 0},
                    SyntaxCase{"{\"a\"", "EOF while parsing an object", 1, 4},
                    SyntaxCase{"{\"a\":", "EOF while parsing a value", 1, 5},
                    SyntaxCase{"{\"a\":1", "EOF while parsing an object", 1, 6},
                    SyntaxCase{"{\"a\":1,", "EOF while parsing an object", 1, 7},
                    SyntaxCase{"[", "EOF while parsing a list", 1, 1},
                    SyntaxCase{"[1", "EOF while parsing a list", 1, 2},
                    SyntaxCase{"[1,", "EOF while parsing a value", 1, 3},
                    SyntaxCase{"{\"a\" 1}", "expected `:`", 1, 6},
                    SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
                    SyntaxCase{"[1 2]", "expected `,` or `]`", 1, 4},
                    SyntaxCase{"{\"a\":1,}", "trailing comma", 1, 8},
                    SyntaxCase{"[1,\n ]", "trailing comma", 2, 2},
                    SyntaxCase{"{1:2}", "key must be a string", 1, 2},
                    SyntaxCase{"{\"a\":1, 2:3}", "key must be a string", 1, 9},
                    SyntaxCase{"{\"a\":}", "expected value", 1, 6},
                    SyntaxCase{"[1,}", "expected value", 1, 4},
                    SyntaxCase{"x", "expected value", 1, 1},
                    SyntaxCase{"{} {}", "trailing characters", 1, 4},
                    SyntaxCase{"[]\n\n x", "trailing characters", 3, 2},
                    SyntaxCase{"1 2", "trailing characters", 1, 3},
                    SyntaxCase{"\xEF\xBB\xBF{}", "expected value", 1, 1},
                    SyntaxCase{"[NaN]", "expected value", 1, 2},
                    SyntaxCase{"[tru]", "invalid literal", 1, 5},
                    SyntaxCase{"[-]", "invalid number; expected digit after '-'", 1, 3},
                    SyntaxCase{"[1e999]", "number out of range", 1, 7},
                    SyntaxCase{"\"abc", "invalid string: missing closing quote", 1, 4},
                    SyntaxCase{"[\"a\x01\"]", "invalid string: control character U+0001 (SOH) must be escaped to \\u0001", 1,
                               4},
                    SyntaxCase{"[\"\\x\"]", "invalid string: forbidden character after backslash", 1, 4},
                    SyntaxCase{"[\"\xC3\"]", "invalid string: ill-formed UTF-8 byte", 1, 4},
                    SyntaxCase{"{\"a\\q\":1}", "invalid string: forbidden character after backslash", 1, 5},
                    SyntaxCase{"[1] // note", "trailing characters", 1, 5},
                    // A NUL byte outside a string is a character like any other.
                    SyntaxCase{std::string_view("{}\0", 3), "trailing characters", 1, 3},
                    SyntaxCase{std::string_view("123\0", 4), "trailing characters", 1, 4},
                    SyntaxCase{std::string_view("[1]\0]", 5), "trailing characters", 1, 4},
                    SyntaxCase{std::string_view("{} \n\0{", 6), "trailing characters", 2, 1},
                    SyntaxCase{std::string_view("\0", 1), "expected value", 1, 1},
                    SyntaxCase{std::string_view("[1\0]", 4), "expected `,` or `]`", 1, 3},
                    SyntaxCase{std::string_view("{\"a\":\0}", 7), "expected value", 1, 6},
                    SyntaxCase{std::string_view("[\"a\0\"]", 6),
                               "invalid string: control character U+0000 (NUL) must be escaped to \\u0000", 1, 4}));

TEST(JsonParse, KeepsNumberKindsApart) {
    auto parsed = json::parse(R"([0, 18446744073709551615, -1, -9223372036854775808, 30.0, 3e1, 18446744073709551616])");
    ASSERT_TRUE(parsed) << parsed.error().text();
    const json::Array& values = *parsed->array();
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(*values[0].unsigned_integer(), 0u);
    EXPECT_EQ(*values[1].unsigned_integer(), UINT64_MAX);
    EXPECT_EQ(*values[2].integer(), -1);
    EXPECT_EQ(*values[3].integer(), INT64_MIN);
    EXPECT_EQ(values[4].kind(), json::Kind::Float);
    EXPECT_EQ(values[5].kind(), json::Kind::Float);
    EXPECT_EQ(values[6].kind(), json::Kind::Float);
    EXPECT_EQ(*values[6].floating(), 18446744073709551616.0);
    EXPECT_EQ(json::describe(values[6]), "integer `18446744073709551616`");
    EXPECT_EQ(values[5].wide_integer(), nullptr);
}

TEST(JsonRead, IntegersBeyondSixtyFourBitsAreIntegersOutOfRange) {
    for (std::string_view text : {"18446744073709551616", "-9223372036854775809", "123456789012345678901234567890"}) {
        auto parsed = json::parse(text);
        ASSERT_TRUE(parsed) << text;
        const std::string described = fmt::format("integer `{}`", text);
        EXPECT_EQ(json::read_u32(*parsed).error().message, fmt::format("invalid value: {}, expected u32", described));
        EXPECT_EQ(json::read_u64(*parsed).error().message, fmt::format("invalid value: {}, expected u64", described));
        EXPECT_EQ(json::read_i64(*parsed).error().message, fmt::format("invalid value: {}, expected i64", described));
        EXPECT_TRUE(json::read_f64(*parsed)) << "still a number for arithmetic";
    }
    EXPECT_EQ(json::describe(*json::parse("1e2")), "floating point `100.0`");
}

TEST(JsonParse, KeepsMembersInOrderWithRepeatsAndPositions) {
    auto parsed = json::parse("{\n  \"b\": \"x\\u00e9\",\n  \"a\": [true, null],\n  \"b\": 12\n}");
    ASSERT_TRUE(parsed) << parsed.error().text();
    const json::Object& members = *parsed->object();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "b");
    EXPECT_EQ(*members[0].value.string(), "x\xC3\xA9");
    EXPECT_EQ(members[0].name_last, (json::Position{2, 5}));
    EXPECT_EQ(members[0].value.first(), (json::Position{2, 8}));
    EXPECT_EQ(members[0].value.last(), (json::Position{2, 16}));
    EXPECT_EQ(members[1].value.first(), (json::Position{3, 8}));
    EXPECT_EQ(members[1].value.last(), (json::Position{3, 19}));
    EXPECT_EQ(members[1].value.array()->at(1).kind(), json::Kind::Null);
    EXPECT_EQ(members[2].name, "b");
    // A number's last byte, although the parser read one byte past it.
    EXPECT_EQ(members[2].value.last(), (json::Position{4, 9}));
    EXPECT_EQ(parsed->last(), (json::Position{5, 1}));
}

TEST(JsonParse, LimitsNesting) {
    const std::string deep = std::string(json::max_depth, '[') + std::string(json::max_depth, ']');
    EXPECT_TRUE(json::parse(deep));
    const std::string deeper = "[" + deep + "]";
    auto parsed = json::parse(deeper);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "recursion limit exceeded");
    EXPECT_EQ(parsed.error().position, (json::Position{1, json::max_depth + 1}));
}

TEST(JsonRead, ReportsWhicheverFailureComesFirstInTheText) {
    const auto reader = [](const json::Value& root) -> std::expected<uint32_t, json::Error> {
        auto members = json::read_object(root);
        if (!members) return std::unexpected(members.error());
        uint32_t sum = 0;
        for (const json::Member& member : members->get()) {
            auto number = json::read_u32(member.value);
            if (!number) return std::unexpected(number.error());
            sum += *number;
        }
        return sum;
    };
    EXPECT_EQ(json::read(R"({"a": 1, "b": 2})", reader), 3u);
    // The type error precedes the broken tail.
    auto early = json::read(R"({"a": "1", "b": tru)", reader);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text(), "invalid type: string \"1\", expected u32 at line 1 column 9");
    auto late = json::read(R"({"a": 1, "b": tru)", reader);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "invalid literal");
    // A member whose value was never reached does not hide the syntax error.
    auto unreached = json::read(R"({"a": 1, "b": )", reader);
    ASSERT_FALSE(unreached);
    EXPECT_EQ(unreached.error().message, "EOF while parsing a value");
    // A text that breaks off right after the failing value: the reader's failure comes first.
    for (const auto& [text, failure] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {R"({"a": -1)", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
             {R"({"a": "x")", "invalid type: string \"x\", expected u32 at line 1 column 9"},
             {R"({"a": 1.5)", "invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
             {R"({"a": 99999999999999999999)", "invalid value: integer `99999999999999999999`, expected u32 at line 1 column 26"},
             {R"({"a": null)", "invalid type: null, expected u32 at line 1 column 10"},
             {R"({"a": true)", "invalid type: boolean `true`, expected u32 at line 1 column 10"},
             {R"({"a": {})", "invalid type: map, expected u32 at line 1 column 7"},
             {R"({"a": [)", "invalid type: sequence, expected u32 at line 1 column 7"},
             {R"([)", "invalid type: sequence, expected a map at line 1 column 1"}}) {
        auto cut = json::read(text, reader);
        ASSERT_FALSE(cut) << text;
        EXPECT_EQ(cut.error().text(), failure);
    }
    auto trailing = json::read(R"({"a": -1} x)", reader);
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().text(), "invalid value: integer `-1`, expected u32 at line 1 column 8");
}

struct TypedCase {
    std::string_view text;
    std::string_view expected_error;  // empty: accepted
};

class JsonU32 : public testing::TestWithParam<TypedCase> {};

TEST_P(JsonU32, AcceptsOnlyTheUnsignedRange) {
    auto parsed = json::parse(GetParam().text);
    ASSERT_TRUE(parsed);
    auto number = json::read_u32(*parsed);
    if (GetParam().expected_error.empty()) {
        EXPECT_TRUE(number) << number.error().text();
    } else {
        ASSERT_FALSE(number);
        EXPECT_EQ(number.error().message, GetParam().expected_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonU32,
                         testing::Values(TypedCase{"0", ""}, TypedCase{"4294967295", ""},
                                         TypedCase{"4294967296", "invalid value: integer `4294967296`, expected u32"},
                                         TypedCase{"-1", "invalid value: integer `-1`, expected u32"},
                                         TypedCase{"30.0", "invalid type: floating point `30.0`, expected u32"},
                                         TypedCase{"3e1", "invalid type: floating point `30.0`, expected u32"},
                                         TypedCase{"\"30\"", "invalid type: string \"30\", expected u32"},
                                         TypedCase{"null", "invalid type: null, expected u32"},
                                         TypedCase{"true", "invalid type: boolean `true`, expected u32"},
                                         TypedCase{"[]", "invalid type: sequence, expected u32"},
                                         TypedCase{"{}", "invalid type: map, expected u32"}));

class JsonI32 : public testing::TestWithParam<TypedCase> {};

TEST_P(JsonI32, AcceptsOnlyTheSignedThirtyTwoBitRange) {
    auto parsed = json::parse(GetParam().text);
    ASSERT_TRUE(parsed);
    auto number = json::read_i32(*parsed);
    if (GetParam().expected_error.empty()) {
        ASSERT_TRUE(number) << number.error().text();
        EXPECT_EQ(std::to_string(*number), GetParam().text);
    } else {
        ASSERT_FALSE(number);
        EXPECT_EQ(number.error().message, GetParam().expected_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonI32,
                         testing::Values(TypedCase{"0", ""}, TypedCase{"-5", ""}, TypedCase{"2147483647", ""},
                                         TypedCase{"-2147483648", ""},
                                         TypedCase{"2147483648", "invalid value: integer `2147483648`, expected i32"},
                                         TypedCase{"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
                                         TypedCase{"18446744073709551616",
                                                   "invalid value: integer `18446744073709551616`, expected i32"},
                                         TypedCase{"30.0", "invalid type: floating point `30.0`, expected i32"},
                                         TypedCase{"\"30\"", "invalid type: string \"30\", expected i32"},
                                         TypedCase{"null", "invalid type: null, expected i32"}));

// The compact form quotes values into error texts, so a control character is escaped, never raw.
TEST(JsonWriter, CompactTextOfAParsedValueIsItsShortFormWithControlsEscaped) {
    struct Case {
        std::string_view text;
        std::string_view compact;
    };
    for (const Case& c : {Case{"null", "null"}, Case{" true ", "true"}, Case{"-12", "-12"},
                          Case{"18446744073709551616", "18446744073709551616"}, Case{"2.50", "2.5"},
                          Case{"1e2", "100.0"}, Case{"\"a\\u0001\\\"\"", "\"a\\u{1}\\\"\""},
                          Case{"[ 1 , [ ] , { } ]", "[1,[],{}]"},
                          Case{"{ \"b\" : [true, null], \"a\" : {\"c\": \"d\"}, \"b\": 1 }",
                               "{\"b\":[true,null],\"a\":{\"c\":\"d\"},\"b\":1}"}}) {
        auto parsed = json::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(json::compact_text(*parsed), c.compact) << c.text;
    }
}

TEST(JsonRecord, ReadsObjectAndArrayFormsAndRejectsRepeatsAndExtras) {
    using Point = std::pair<int64_t, int64_t>;
    constexpr std::array<std::string_view, 2> names = {"x", "y"};
    const auto read = [&](std::string_view text) -> std::expected<Point, json::Error> {
        return json::read(text, [&](const json::Value& root) -> std::expected<Point, json::Error> {
            Point point{-7, -7};
            auto done = json::read_record(root, "struct Point", names, [&](size_t index, const json::Value& value) {
                auto number = json::read_i64(value);
                if (!number) return std::expected<void, json::Error>(std::unexpect, number.error());
                (index == 0 ? point.first : point.second) = *number;
                return std::expected<void, json::Error>();
            });
            if (!done) return std::unexpected(done.error());
            return point;
        });
    };
    EXPECT_EQ(read(R"({"y": 2, "z": {"deep": [1]}, "z": 0, "x": 1})"), Point(1, 2));
    EXPECT_EQ(read("[5]"), Point(5, -7));
    EXPECT_EQ(read("{}"), Point(-7, -7));
    EXPECT_EQ(read(R"({"x": 1, "x": "never read"})").error().text(), "duplicate field `x` at line 1 column 12");
    EXPECT_EQ(read("[1, 2,\n 3]").error().text(), "trailing characters at line 2 column 2");
    EXPECT_EQ(read("true").error().text(), "invalid type: boolean `true`, expected struct Point at line 1 column 4");
    EXPECT_EQ(read(R"({"x": [1]})").error().text(), "invalid type: sequence, expected i64 at line 1 column 7");
}

TEST(JsonDay, ReadsOnlyExistingDaysInFull) {
    const auto day = [](std::string_view text) { return json::read_day(*json::parse(text)); };
    EXPECT_EQ(day("\"2024-01-05\""), std::chrono::year_month_day(std::chrono::year(2024), std::chrono::January,
                                                               std::chrono::day(5)));
    EXPECT_EQ(day("\"2024-02-29\"")->day(), std::chrono::day(29));
    for (std::string_view text : {"\"2023-02-29\"", "\"2024-13-01\"", "\"2024-1-05\"", "\"2024-01-05T10:00\"",
                                  "\"soon\"", "20240105", "null", "true", "[]"}) {
        EXPECT_FALSE(day(text)) << text;
    }
}

TEST(JsonWriter, PrettyLayoutIsExact) {
    json::Writer writer;
    writer.begin_object();
    writer.key("a").boolean(true);
    writer.key("empty_object").begin_object().end_object();
    writer.key("empty_array").begin_array().end_array();
    writer.key("list").begin_array().unsigned_integer(1).begin_object().key("k").null().end_object().end_array();
    writer.key("n").integer(-3);
    writer.end_object();
    EXPECT_EQ(writer.text(),
              "{\n"
              "  \"a\": true,\n"
              "  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {\n"
              "      \"k\": null\n"
              "    }\n"
              "  ],\n"
              "  \"n\": -3\n"
              "}");
}

TEST(JsonWriter, CompactLayoutHasNoWhitespace) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object().key("a").begin_array().number(1.5).string("x").end_array().key("b").begin_object().end_object();
    writer.end_object();
    EXPECT_EQ(std::move(writer).take(), R"({"a":[1.5,"x"],"b":{}})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
    std::string out;
    constexpr std::string_view text = "q\" b\\ /\b\t\n\f\r\x01\x1f\x7f \xE2\x80\x94 \xF0\x9F\x98\x80";
    json::append_string(out, text);
    EXPECT_EQ(out, "\"q\\\" b\\\\ /\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xE2\x80\x94 \xF0\x9F\x98\x80\"");
    std::string broken;
    json::append_string(broken, "a\xC3z");
    EXPECT_EQ(broken, "\"a\xEF\xBF\xBDz\"");
    EXPECT_TRUE(json::parse(broken));
}

TEST(JsonWriter, FloatsAreShortestAndReadBack) {
    const std::vector<std::pair<double, std::string_view>> cases = {
        {560.0, "560.0"},     {-32000.0, "-32000.0"}, {1234.5, "1234.5"}, {0.1, "0.1"},
        {0.0, "0.0"},         {-0.0, "-0.0"},         {1e21, "1.0e+21"},  {1.5e300, "1.5e+300"},
        {1e20, "100000000000000000000.0"}, {1e-7, "0.0000001"}, {1.25e-8, "1.25e-8"},
        {5e-324, "5.0e-324"}, {NAN, "null"},          {INFINITY, "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json::number_text(value), text);
        if (!std::isfinite(value)) continue;
        auto back = json::parse(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back->number(), value) << text;
        EXPECT_EQ(std::signbit(*back->number()), std::signbit(value)) << text;
    }
}

}  // namespace
}  // namespace vellumary
