/*
 * Checks the filters that decide which parts of a streamed translation are shown, and the loop
 * that feeds them. The chunk filter removes a leading language tag and trailing blanks; the vision
 * filter holds back text that may still turn out to be the [[NO_TEXT]] marker. Both keep state
 * between pieces, so filter() is called in order and finish() once at the end to settle what is
 * held. The later tests send events through a FilteredAnswer, which gathers text, usage and errors
 * and passes visible text to a sink.
 */
#include "core/translate/answer_filter.h"

#include "core/json/json.h"
#include "core/translate/stream_end.h"

#include <gtest/gtest.h>

#include "stream_splits.h"

namespace vellumary {
namespace {

using test::splits;

using Last = std::expected<std::optional<std::string>, JobError>;

// Marks a successful finish: nullopt means there is nothing to add, which must stay distinct from
// a JobError.
Last shown_last(std::optional<std::string> text) { return Last{std::move(text)}; }

// Takes the filter by value, so each run works on its own state. What finish() still releases
// belongs to the shown text.
std::string run_chunk(ChunkFilter filter, const std::vector<std::string>& pieces) {
    std::string shown;
    for (const auto& piece : pieces) shown += filter.filter(piece);
    return shown + filter.finish();
}

TEST(ChunkFilter, TagEnd) {
    struct Case {
        std::string_view text;
        std::optional<std::size_t> end;
    };
    // The end is a byte offset past the tag and the blanks after it. In "  [pt-BR]\n x" that is 2
    // + 7 + 2 = 11, and the ideographic space after "[de]" counts three bytes. A first part of one
    // or three letters, a digit, a subtag of one or five letters and a missing bracket all give no
    // end.
    const Case cases[] = {
        {"[en] Hello", 5},     {"[EN]", 4},         {"  [pt-BR]\n x", 11}, {"[zh-Hans] \u4f60", 10},
        {"[en-abcde] x", {}},  {"[e1] x", {}},      {"[pt-", {}},          {"[pt-B]", {}},
        {"[x]", {}},           {"[eng] x", {}},     {"en] x", {}},         {"[en", {}},
        {"[en-abc]", 8},       {"[de]\u3000x", 7},  {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(chunk_filter::tag_end(c.text), c.end) << c.text;
}

TEST(ChunkFilter, StreamedPieces) {
    ChunkFilter filter;
    // A complete tag shows nothing yet, and the blank that opens the next piece is removed along
    // with it.
    EXPECT_EQ(filter.filter("[fr]"), "");
    EXPECT_EQ(filter.filter(" Bonjour"), "Bonjour");
    // Trailing blanks are held because more text may follow; finish() then drops them.
    EXPECT_EQ(filter.filter(" le monde  "), " le monde");
    EXPECT_EQ(filter.finish(), "");

    ChunkFilter region;
    EXPECT_EQ(region.filter("[pt-"), "");
    EXPECT_EQ(region.filter("BR]\n"), "");
    EXPECT_EQ(region.filter("Ol\u00e1"), "Ol\u00e1");

    ChunkFilter plain;
    EXPECT_EQ(plain.filter("Hello world"), "Hello world");
    ChunkFilter short_answer;
    // "Hi" is too short for a decision, so it waits for finish(), while the longer "Hello world"
    // above went out at once.
    EXPECT_EQ(short_answer.filter("Hi"), "");
    EXPECT_EQ(short_answer.finish(), "Hi");
    ChunkFilter only_tag;
    EXPECT_EQ(only_tag.filter("[en]"), "");
    EXPECT_EQ(only_tag.finish(), "");

    // With the tag question already settled, even one letter is released immediately. The blank
    // after "a" is held and comes out in front of "b", so spaces between words survive.
    ChunkFilter decided = ChunkFilter::without_tag();
    EXPECT_EQ(decided.filter("a "), "a");
    EXPECT_EQ(decided.filter("b"), " b");
    EXPECT_EQ(decided.filter(""), "");
    EXPECT_EQ(decided.filter("  "), "");
    EXPECT_EQ(decided.finish(), "");
}

TEST(ChunkFilter, SameResultForEverySplit) {
    struct Case {
        std::string_view answer;
        std::string_view shown;
    };
    // Text whose bracket is no valid tag stays whole, and so do leading blanks when there is no
    // tag. With a valid tag the blanks before it disappear too.
    const Case cases[] = {
        {"[fr] Bonjour le monde  ", "Bonjour le monde"},
        {"[pt-BR]\nOl\u00e1", "Ol\u00e1"},
        {"[zh-Hans] \u4f60\u597d", "\u4f60\u597d"},
        {"[en-abcde] x", "[en-abcde] x"},
        {"[e1] x", "[e1] x"},
        {"  Hello world \n", "  Hello world"},
        {"[en]", ""},
        {"Hi", "Hi"},
        {"  [de] a\u3000", "a"},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : splits(c.answer)) {
            EXPECT_EQ(run_chunk(ChunkFilter{}, pieces), c.shown) << c.answer << " in " << pieces.size();
        }
    }
}

TEST(VisionFilter, MarkerIsHeldWhileItMayStillBeTheMarker) {
    AnswerFilter marker = AnswerFilter::vision();
    EXPECT_EQ(marker.filter("[[NO_"), "");
    EXPECT_EQ(marker.filter("TEXT]]"), "");
    // Blanks after the marker do not settle the matter, so the verdict has to wait for finish().
    EXPECT_EQ(marker.filter("\n"), "");
    EXPECT_EQ(marker.finish("Claude"), std::unexpected(JobError{JobError::Image{ImageError::NoText{}}}));

    AnswerFilter more = AnswerFilter::vision();
    EXPECT_EQ(more.filter("[[NO_TEXT]]"), "");
    // Further text shows that the marker was part of the answer, so everything held is released in
    // one go and later pieces pass straight through.
    EXPECT_EQ(more.filter(" but"), "[[NO_TEXT]] but");
    EXPECT_EQ(more.filter(" then"), " then");
    EXPECT_EQ(more.finish("Claude"), shown_last(std::nullopt));

    AnswerFilter blank = AnswerFilter::vision();
    EXPECT_EQ(blank.filter("   "), "");
    // Nothing but blanks is a different failure from the marker, and it carries the provider name
    // handed to finish().
    EXPECT_EQ(blank.finish("Claude"),
              std::unexpected(JobError{JobError::Image{ImageError::EmptyAnswer{"Claude"}}}));

    AnswerFilter partial = AnswerFilter::vision();
    EXPECT_EQ(partial.filter(" [[NO_TE"), "");
    // A marker that was never completed is ordinary text, so finish() hands it over with its
    // leading blank instead of losing it.
    EXPECT_EQ(partial.finish("Claude"), shown_last(" [[NO_TE"));

    AnswerFilter leading = AnswerFilter::vision();
    EXPECT_EQ(leading.filter(" \n[[NO"), "");
    // The held blanks are part of the answer and come out with the letter that rules out the
    // marker.
    EXPECT_EQ(leading.filter("pe"), " \n[[NOpe");
}

TEST(VisionFilter, OrdinaryTextIsReleasedWithItsFirstPiece) {
    AnswerFilter filter = AnswerFilter::vision();
    std::string shown;
    for (char c : std::string_view("Total: 12")) {
        const std::string piece = filter.filter(std::string(1, c));
        // "T" cannot begin the marker, so holding it back would only delay the display.
        if (c == 'T') {
            EXPECT_EQ(piece, "T");
        }
        shown += piece;
    }
    EXPECT_EQ(shown, "Total: 12");
}

TEST(VisionFilter, SameVerdictForEverySplit) {
    for (const auto& pieces : splits(" [[NO_TEXT]] \n")) {
        AnswerFilter filter = AnswerFilter::vision();
        std::string shown;
        for (const auto& piece : pieces) shown += filter.filter(piece);
        EXPECT_EQ(shown, "");
        EXPECT_EQ(filter.finish("P"), std::unexpected(JobError{JobError::Image{ImageError::NoText{}}}));
    }
    for (const auto& pieces : splits("[[NO_TEXT]]x")) {
        AnswerFilter filter = AnswerFilter::vision();
        std::string shown;
        for (const auto& piece : pieces) shown += filter.filter(piece);
        const auto last = filter.finish("P");
        ASSERT_TRUE(last.has_value());
        // How much is still held at the end depends on the split, so the sum of both parts is
        // compared. The value is nullopt when filter() has already released everything.
        EXPECT_EQ(shown + last->value_or(""), "[[NO_TEXT]]x");
    }
}

// Records what the reading loop hands to the sink.
class RecordingSink : public AnswerSink {
public:
    // Counts the calls instead of setting a flag, so that a repeated mark would show up.
    void mark_first_byte() override { ++first_bytes; }
    // Copies the text, since the view may not outlive the call.
    void push_text(std::string_view text) override { pushed.emplace_back(text); }

    int first_bytes = 0;
    std::vector<std::string> pushed;
};

sse::Item event(std::string data, std::optional<std::string> name = std::nullopt) {
    return sse::Item{sse::Event{std::move(data), std::move(name), nullptr}};
}

// Builds the chat delta {"choices":[{"delta":{"content":"..."}}]}. The writer escapes the text, so
// quotes and line breaks can be passed as they are.
sse::Item content(std::string_view text) {
    json::Writer out(json::Layout::Compact);
    out.begin_object().key("choices").begin_array().begin_object().key("delta").begin_object().key("content");
    out.string(text).end_object().end_object().end_array().end_object();
    return event(std::move(out).take());
}

// Bundles what the loop needs for one answer. The entry must be declared before the adapter, since
// members are initialised in that order and the adapter is made from the entry. The provider name
// has to be in the catalogue, because the lookup is not checked.
struct Stream {
    explicit Stream(const char* provider, AnswerFilter filter)
        : entry(*catalog::find(provider)), adapter(providers::adapter_for(entry)), answer(std::move(filter)) {}

    // Returns true when reading should stop, be it at the end of the answer or on an error.
    bool push(const sse::Item& item) { return answer.push_event(item, *adapter, state, entry.dialect, sink); }

    const ProviderInfo& entry;
    std::unique_ptr<ProviderAdapter> adapter;
    StreamState state;
    FilteredAnswer answer;
    RecordingSink sink;
};

TEST(AnswerFilter, GathersTextUsageAndFinish) {
    Stream stream("OpenAI", AnswerFilter::chunk());
    EXPECT_FALSE(stream.push(content("[fr]")));
    EXPECT_FALSE(stream.push(content(" Bonjour ")));
    EXPECT_FALSE(stream.push(event(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})")));
    EXPECT_FALSE(stream.push(event(R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2}})")));
    // A second finish reason must not replace the first, so "stop" is still expected below.
    EXPECT_FALSE(stream.push(event(R"({"choices":[{"delta":{},"finish_reason":"length"}]})")));
    // Text after the finish reason is still gathered, which gives the raw text three blanks at its
    // end. They stay held and are never pushed.
    EXPECT_FALSE(stream.push(content("  ")));
    EXPECT_TRUE(stream.push(sse::Item{sse::Item::Done{}}));
    EXPECT_TRUE(stream.answer.ended);
    EXPECT_EQ(stream.sink.first_bytes, 1);
    EXPECT_EQ(stream.answer.text, "[fr] Bonjour   ");
    EXPECT_EQ(stream.answer.visible, "Bonjour");
    // The tag alone and the trailing blanks produced no visible text, and the sink gets no empty
    // pushes for them.
    EXPECT_EQ(stream.sink.pushed, std::vector<std::string>{"Bonjour"});
    EXPECT_TRUE(stream.answer.got_text);
    EXPECT_TRUE(stream.answer.got_nonblank);
    EXPECT_EQ(stream.answer.finish_reason, FinishReason::stop());
    ASSERT_TRUE(stream.answer.usage);
    EXPECT_EQ(stream.answer.usage->output, 2u);
    EXPECT_EQ(stream.answer.filter.finish("OpenAI"), shown_last(""));
}

TEST(AnswerFilter, BlankTextIsTextButNotNonBlank) {
    Stream stream("OpenAI", AnswerFilter::none());
    EXPECT_FALSE(stream.push(content(" \n")));
    EXPECT_TRUE(stream.answer.got_text);
    EXPECT_FALSE(stream.answer.got_nonblank);
    EXPECT_EQ(stream.sink.pushed, std::vector<std::string>{" \n"});
}

TEST(AnswerFilter, StreamCutGoesOnAndOtherDecoderFailuresStop) {
    Stream cut("OpenAI", AnswerFilter::none());
    // A cut connection sets a flag but neither stops the loop nor sets an error, so the text so
    // far can still be used. Even this item counts as a first byte.
    EXPECT_FALSE(cut.push(sse::Item{sse::DecodeError{sse::DecodeError::Kind::Cut, 0}}));
    EXPECT_TRUE(cut.answer.cut);
    EXPECT_FALSE(cut.answer.error);
    EXPECT_EQ(cut.sink.first_bytes, 1);

    Stream too_long("OpenAI", AnswerFilter::none());
    EXPECT_TRUE(too_long.push(sse::Item{sse::DecodeError{sse::DecodeError::Kind::LineTooLong, 10}}));
    EXPECT_EQ(too_long.answer.error, ProviderError{ProviderError::Unreadable{"an unreadable stream event"}});
}

TEST(AnswerFilter, AnEventTheAdapterCannotReadStopsWithItsError) {
    Stream stream("OpenAI", AnswerFilter::none());
    EXPECT_FALSE(stream.push(content("kept")));
    EXPECT_TRUE(stream.push(event("not json")));
    ASSERT_TRUE(stream.answer.error);
    EXPECT_EQ(stream.answer.error->kind(), ProviderError::Kind::Unreadable);
    // Text received before the failure is kept.
    EXPECT_EQ(stream.answer.visible, "kept");
}

// The text past the answer's room is dropped, never inside a character, and the answer ends as
// cut at a length limit; the vision filter's held text is bounded by the same room.
TEST(AnswerFilter, TextPastTheRoomIsDroppedAndEndsTheAnswerAsCut) {
    Stream stream("OpenAI", AnswerFilter::none());
    stream.answer.room = 10;
    EXPECT_FALSE(stream.push(content("Caf\u00e9 ")));  // 6 bytes
    EXPECT_TRUE(stream.push(content("\u00e9t\u00e9")));   // 5 bytes: the room ends inside the second "é"
    EXPECT_TRUE(stream.answer.over_cap);
    EXPECT_EQ(stream.answer.error, ProviderError{ProviderError::Truncated{}});
    EXPECT_EQ(stream.sink.pushed, (std::vector<std::string>{"Café ", "ét"}));
    // The first piece leaves 4 of 10 bytes and "ét" takes 3. The last byte stays unused because
    // the next character needs two.
    EXPECT_EQ(stream.answer.room, 1U);

    Stream spaces("OpenAI", AnswerFilter::vision());
    spaces.answer.room = 1000;
    bool stopped = false;
    // Blanks are held and not shown, yet they use up room: 166 pieces make 996 bytes, and the next
    // one crosses the limit of 1000. The loop ends at 200 so that a missing limit fails the test
    // instead of hanging it.
    for (int i = 0; i < 200 && !stopped; ++i) stopped = spaces.push(content("      "));
    EXPECT_TRUE(stopped);
    EXPECT_LE(std::get<VisionFilter>(spaces.answer.filter.value).held.size(), 1000U);
}

TEST(AnswerFilter, MessagesDialectEndsAtMessageStop) {
    Stream stream("Claude", AnswerFilter::none());
    EXPECT_FALSE(stream.push(event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
                                   "content_block_delta")));
    EXPECT_TRUE(stream.push(event(R"({"type":"message_stop"})", "message_stop")));
    EXPECT_TRUE(stream.answer.ended);
    EXPECT_EQ(stream.answer.visible, "Hi");

    // The same end marker means nothing to another dialect.
    Stream other("OpenAI", AnswerFilter::none());
    EXPECT_FALSE(other.push(event(R"({"choices":[]})", "message_stop")));
}

TEST(StreamEnd, MessageStopMarker) {
    // The event name decides when it is specific. Without a name, or with the general "message",
    // the type field in the data decides, so "message_stop" in a note, in an array or as a bare
    // word does not count.
    const auto is_end = [](std::string data, std::optional<std::string> name) {
        return engine::is_stream_end(sse::Event{std::move(data), std::move(name), nullptr});
    };
    EXPECT_TRUE(is_end("", "message_stop"));
    EXPECT_TRUE(is_end(R"({"type":"message_stop"})", std::nullopt));
    EXPECT_TRUE(is_end(R"({"type":"message_stop"})", "message"));
    EXPECT_FALSE(is_end(R"({"type":"message_stop"})", "content_block_delta"));
    EXPECT_FALSE(is_end(R"({"type":"message_delta","note":"message_stop"})", std::nullopt));
    EXPECT_FALSE(is_end("message_stop", std::nullopt));
    EXPECT_FALSE(is_end(R"(["message_stop"])", std::nullopt));
}

}  // namespace
}  // namespace vellumary
