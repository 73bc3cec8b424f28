#include "core/net/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumary::sse {

void PrintTo(const Item& item, std::ostream* out) {
    if (const auto* e = item.event()) {
        *out << "event(" << testing::PrintToString(e->data) << ", name " << e->event.value_or("-") << ", id "
             << (e->id ? *e->id : "-") << ")";
    } else if (item.is_done()) {
        *out << "done";
    } else {
        *out << "error(" << static_cast<int>(item.error()->kind) << ", " << item.error()->limit << ")";
    }
}

namespace {

using Kind = DecodeError::Kind;

struct Decoded {
    std::vector<Item> items;
    std::expected<void, DecodeError> end;
};

Decoded decode_pieces(const std::vector<std::string>& pieces) {
    Decoder decoder;
    Decoded result;
    for (const auto& piece : pieces) decoder.feed(piece, result.items);
    result.end = std::move(decoder).finish();
    return result;
}

Decoded decode(std::string_view stream) { return decode_pieces({std::string(stream)}); }

Item event(std::string data, std::optional<std::string> name = {}, std::optional<std::string> id = {}) {
    return Item{Event{std::move(data), std::move(name), id ? std::make_shared<const std::string>(*id) : nullptr}};
}
Item done() { return Item{Item::Done{}}; }
Item error(Kind kind, std::size_t limit = 0) { return Item{DecodeError{kind, limit}}; }

// A recorded stream with every line-end kind, a byte-order mark, multi-byte text, ids, names,
// comments, the end marker and failures in the middle.
const std::string recorded =
    "\xEF\xBB\xBF"
    ": keep-alive\r\n"
    "event: delta\r\n"
    "id: 7\r\n"
    "data: {\"text\":\"Grüße 😀\"}\r\n"
    "\r\n"
    "data: one\n"
    "data: two\r"
    "\r"
    "retry: 10\n"
    "data: \xFF broken\n"
    "data: lost\n"
    "\n"
    "id\n"
    "data:after\r\n"
    "\r\n"
    "data: [DONE]\n"
    "\n";

const std::vector<Item> recorded_items = {
    event("{\"text\":\"Grüße 😀\"}", "delta", "7"),
    event("one\ntwo", {}, "7"),
    error(Kind::NotUtf8),
    event("after"),
    done(),
};

// Lines longer than the decoder's scan blocks, with line ends and multi-byte characters on every
// side of a block's edge once the splits below have shifted them.
const std::string long_lines =
    "data: 0123456789\n"
    "data: 012345678\r\n"
    "data: \xC3\xBC" "23456789abcdefghijklmnopqrstuvwxyz\r\n"
    "data: abcdefghijklmnopqrstuvwxyz0123456789\xC3\x9F\n"
    ": a comment with \xC3\xA9 and a long tail 0123456789\n"
    "\n"
    "data: an ASCII line long enough to fill three blocks of the scan\n"
    "data: \xC3\xA9\xFF after a valid pair\n"
    "\n"
    "event: \xE2\x82\xACuro\n"
    "data: \xF0\x9F\x98\x80 at the start of a line 0123456789abcdef\r"
    "\r"
    "data: [DONE]\n"
    "\n";

const std::vector<Item> long_lines_items = {
    event("0123456789\n012345678\n\xC3\xBC" "23456789abcdefghijklmnopqrstuvwxyz\n"
          "abcdefghijklmnopqrstuvwxyz0123456789\xC3\x9F"),
    error(Kind::NotUtf8),
    event("\xF0\x9F\x98\x80 at the start of a line 0123456789abcdef", "\xE2\x82\xACuro"),
    done(),
};

// Characters that are not valid UTF-8, each a failure wherever a split falls inside it: the
// check of a character split between pieces ends in the next piece.
const std::string broken_characters =
    "data: \xED\xA0\x80 a surrogate\n"
    "\n"
    "data: \xE2\x82\n"
    "\n"
    ": \xF0\x9F\x98\r\n"
    "\r\n"
    "data: \xC3\xBC\xBC a stray continuation\n"
    "\n"
    "data: \xE0\x80\xAF overlong\n"
    "\n"
    "data: \xF4\x90\x80\x80 past the last code point\n"
    "\n"
    "data: kept \xC3\xA9\n"
    "\n";

const std::vector<Item> broken_characters_items = {
    error(Kind::NotUtf8), error(Kind::NotUtf8), error(Kind::NotUtf8), error(Kind::NotUtf8),
    error(Kind::NotUtf8), error(Kind::NotUtf8), event("kept \xC3\xA9"),
};

TEST(SseDecoder, GivesTheSameEventsForEverySplitOfARecordedStream) {
    struct Case {
        const std::string& stream;
        const std::vector<Item>& items;
    };
    for (const auto& [stream, items] : {Case{recorded, recorded_items}, Case{long_lines, long_lines_items},
                                        Case{broken_characters, broken_characters_items}}) {
        const auto whole = decode(stream);
        ASSERT_EQ(whole.items, items);
        ASSERT_TRUE(whole.end.has_value());

        std::vector<std::string> bytes;
        for (char c : stream) bytes.emplace_back(1, c);
        EXPECT_EQ(decode_pieces(bytes).items, items) << "single bytes";

        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            const auto two = decode_pieces({stream.substr(0, cut), stream.substr(cut)});
            EXPECT_EQ(two.items, items) << "cut at " << cut;
            EXPECT_TRUE(two.end.has_value()) << "cut at " << cut;
            for (std::size_t second = cut; second <= stream.size(); second += 7) {
                const auto three =
                    decode_pieces({stream.substr(0, cut), stream.substr(cut, second - cut), stream.substr(second)});
                EXPECT_EQ(three.items, items) << "cuts at " << cut << " and " << second;
            }
        }
    }
}

TEST(SseDecoder, LineEnds) {
    EXPECT_EQ(decode_pieces({"data: x", "\r", "\n\r\n"}).items, std::vector{event("x")});
    EXPECT_EQ(decode("data: y\n\r").items, std::vector{event("y")}) << "LF then CR are two line ends";
    EXPECT_EQ(decode_pieces({"data: z\r", "\n", "\r", "\n"}).items, std::vector{event("z")});
}

TEST(SseDecoder, ByteOrderMarkOnlyAtTheStart) {
    EXPECT_EQ(decode("\xEF\xBB\xBF" "data: a\n\n").items, std::vector{event("a")});
    EXPECT_EQ(decode("data: a\n\xEF\xBB\xBF" "data: b\n\n").items, std::vector{event("a")});
}

TEST(SseDecoder, FieldsAndValues) {
    using namespace std::string_literals;
    struct Case {
        std::string stream;
        std::vector<Item> items;
    };
    const Case cases[] = {
        {"data:a\n\n", {event("a")}},
        {"data: a\n\n", {event("a")}},
        {"data:  a\n\n", {event(" a")}},
        {"data: 1\ndata: 2\n\n", {event("1\n2")}},
        {"data: a\ndata\n\n", {event("a\n")}},
        {"data\n\n", {event("")}},
        {"event: delta\ndata: {}\n\n", {event("{}", "delta")}},
        {"event:\ndata: x\n\n", {event("x")}},
        {"event: first\n\ndata: x\n\n", {event("x")}},
        {"id: 7\ndata: a\n\ndata: b\n\n", {event("a", {}, "7"), event("b", {}, "7")}},
        {"id: 7\ndata: a\n\nid\ndata: b\n\n", {event("a", {}, "7"), event("b")}},
        {"id: 7\ndata: a\n\nid: 8\0x\ndata: b\n\n"s, {event("a", {}, "7"), event("b", {}, "7")}},
        {": comment\nretry: 5\n\nevent: x\n\n", {}},
        {"Data: a\n\n", {}},
        {"data: [DONE]\n\n", {done()}},
        {"event: x\ndata: [DONE]\n\n", {done()}},
        {"data: [DONE] \n\n", {event("[DONE] ")}},
        {"data: [done]\n\n", {event("[done]")}},
        {"data: \xFF\ndata: lost\n\ndata: ok\n\n", {error(Kind::NotUtf8), event("ok")}},
        {": \xC3\n\ndata: ok\n\n", {error(Kind::NotUtf8), event("ok")}},
        {"data: \xED\xA0\x80\n\n", {error(Kind::NotUtf8)}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.stream).items, c.items) << c.stream;
}

TEST(SseDecoder, LineLimit) {
    const std::size_t limit = Decoder::standard_line_limit;
    const std::string fits = "data:" + std::string(limit - 5, 'a');
    const auto accepted = decode(fits + "\n\n");
    ASSERT_EQ(accepted.items.size(), 1u);
    EXPECT_EQ(accepted.items[0].event()->data.size(), limit - 5);

    // Over the limit, reported before the line has ended; the event is lost up to the blank line.
    Decoder decoder;
    auto items = decoder.feed("data:" + std::string(limit - 4, 'a'));
    EXPECT_EQ(items, std::vector{error(Kind::LineTooLong, limit)});
    EXPECT_TRUE(decoder.feed(std::string(100, 'b')).empty());
    EXPECT_TRUE(decoder.feed("b\ndata: lost\n\ndata: next\n\n") == std::vector{event("next")});
    EXPECT_TRUE(std::move(decoder).finish().has_value());

    // The same when the over-long line comes whole in one piece, and when it is split.
    EXPECT_EQ(decode(fits + "b\n\ndata: next\n\n").items, (std::vector{error(Kind::LineTooLong, limit), event("next")}));
    EXPECT_EQ(decode_pieces({fits.substr(0, 10), fits.substr(10) + "b\n\n"}).items,
              std::vector{error(Kind::LineTooLong, limit)});
}

TEST(SseDecoder, DataLimit) {
    const std::size_t limit = Decoder::standard_data_limit;
    // Eight lines of limit/8 - 1 bytes and their joining LFs leave room for one more empty line.
    const std::string eighth(limit / 8 - 1, 'x');
    std::string lines;
    for (int i = 0; i < 8; ++i) lines += "data:" + eighth + "\n";
    const auto accepted = decode(lines + "data:\n\n");
    ASSERT_EQ(accepted.items.size(), 1u);
    EXPECT_EQ(accepted.items[0].event()->data.size(), limit);

    EXPECT_EQ(decode(lines + "data:a\n\ndata: next\n\n").items,
              (std::vector{error(Kind::DataTooLarge, limit), event("next")}));
}

TEST(SseDecoder, FinishTellsACleanEndFromACut) {
    struct Case {
        const char* stream;
        bool clean;
    };
    const Case cases[] = {
        {"", true},
        {"data: x\n\n", true},
        {"data: x\n\r", true},
        {"data: x\n\n: comment\n", true},
        {"data: x\n\nretry: 3\n", true},
        {"data: x\n", false},
        {"dat", false},
        {"event: x\n", false},
        {"data: \xFF\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.stream).end.has_value(), c.clean) << c.stream;
    EXPECT_EQ(decode("dat").end, std::unexpected(DecodeError{Kind::Cut, 0}));

    Decoder discarding(8);
    EXPECT_EQ(discarding.feed("data: 123456789").size(), 1u);
    EXPECT_FALSE(std::move(discarding).finish().has_value());
}

TEST(SseDecoder, EventsKeepTheirIdAfterTheDecoderMovesOn) {
    Decoder decoder;
    auto first = decoder.feed("id: a\ndata: 1\n\n");
    auto second = decoder.feed("id: b\ndata: 2\n\n");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(*first[0].event()->id, "a");
    EXPECT_EQ(*second[0].event()->id, "b");
}

}  // namespace
}  // namespace vellumary::sse
