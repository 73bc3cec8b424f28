// The read-aloud text cut into segments: sentence ends that count and those that do not, texts
// at the limit and past it, pieces without any end, and what every segment keeps of the text.
#include "src/platform/audio_segments.h"

#include <gtest/gtest.h>

#include <random>

#include "core/base/unicode.h"
#include "core/translate/utf8_walk.h"

namespace vellumary::audio {
namespace {

// The count is of pieces, not bytes: a kana piece adds three bytes each time.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Counts code points by stepping over each one's encoded length, because the segment limit is in
// characters and not in bytes.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += utf8_walk::at(text, at).length) ++count;
    return count;
}

// Drops white space by code point and copies the other characters' bytes unchanged, so multi-byte
// text stays comparable.
std::string without_white_space(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto step = utf8_walk::at(text, at);
        if (!utf8_walk::is_white_space(step.code_point)) out.append(text.substr(at, step.length));
        at += step.length;
    }
    return out;
}

// What every split must keep: segments within the limit, trimmed and not blank, and together
// every character of the text but white space, in order.
void expect_faithful(std::string_view text, const std::vector<std::string>& segments) {
    std::string joined;
    for (const std::string& segment : segments) {
        EXPECT_LE(characters(segment), SEGMENT_LIMIT);
        EXPECT_FALSE(segment.empty());
        EXPECT_EQ(unicode::trim(segment), segment);
        joined += segment;
    }
    // A cut may lose the white space around it, so both sides are compared without any. A lost,
    // doubled or reordered character still shows.
    EXPECT_EQ(without_white_space(joined), without_white_space(text));
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> segments;
};

TEST(SplitForSpeech, CutsWhereTheRulesSay) {
    const std::string a4000 = repeat("a", 4000);
    // Two of these make 4002 characters and fit in one segment of 4096; a third would make 6003.
    // Counted in bytes, even one would be too long.
    const std::string kana = repeat("\u3042", 2000) + "\u3002";  // 2001 characters, 6003 bytes
    // A sentence end within the limit wins over a later space: "Dr." becomes a segment of its own
    // although a space follows 4000 characters on. Without an end the last space is used, and
    // without a space the cut falls at 4096. In the last case the piece after the line end starts
    // with a space, which is no place to cut; it takes one of the 4096 characters and is then
    // trimmed, leaving 4095 letters and 105 for the next segment.
    const SplitCase cases[] = {
        {"exactly the limit is one segment, as it is", repeat("a", 4095) + ".", {repeat("a", 4095) + "."}},
        {"a short text keeps its inner white space", "one.  two\nthree", {"one.  two\nthree"}},
        {"one past the limit: cut at the last end that fits",
         a4000 + ". " + repeat("b", 95),
         {a4000 + ".", repeat("b", 95)}},
        {"a point between digits ends nothing", a4000 + " 3.5 " + repeat("b", 200), {a4000 + " 3.5", repeat("b", 200)}},
        {"an abbreviation before a space ends a sentence",
         "Dr. " + a4000 + " " + repeat("b", 200),
         {"Dr.", a4000, repeat("b", 200)}},
        {"ideographic full stops without spaces", kana + kana + kana, {kana + kana, kana}},
        {"a run without any end or space is cut hard",
         repeat("\u3042", 9000),
         {repeat("\u3042", 4096), repeat("\u3042", 4096), repeat("\u3042", 808)}},
        {"5000 characters without an end: cut at the last space that fits",
         repeat("a", 3000) + " " + repeat("b", 1000) + " " + repeat("c", 998),
         {repeat("a", 3000) + " " + repeat("b", 1000), repeat("c", 998)}},
        {"line ends always count", repeat("a", 3000) + "\n" + repeat("b", 3000), {repeat("a", 3000), repeat("b", 3000)}},
        {"a carriage return counts", repeat("a", 3000) + "\r" + repeat("b", 3000), {repeat("a", 3000), repeat("b", 3000)}},
        {"fullwidth marks count without a space",
         repeat("a", 3000) + "\uFF01" + repeat("b", 2000) + "\uFF1F" + repeat("c", 1000),
         {repeat("a", 3000) + "\uFF01", repeat("b", 2000) + "\uFF1F" + repeat("c", 1000)}},
        {"an ellipsis before a space counts",
         repeat("a", 3000) + "\u2026 " + repeat("b", 3000),
         {repeat("a", 3000) + "\u2026", repeat("b", 3000)}},
        {"an exclamation mark before a word does not",
         repeat("a", 3000) + "!b " + repeat("c", 3000),
         {repeat("a", 3000) + "!b", repeat("c", 3000)}},
        {"white space after a mark may be any White_Space",
         repeat("a", 3000) + "?\u3000" + repeat("b", 3000),
         {repeat("a", 3000) + "?", repeat("b", 3000)}},
        {"blank pieces between ends are dropped",
         repeat("a", 4096) + "\n \n\u00A0\n" + repeat("b", 10),
         {repeat("a", 4096), repeat("b", 10)}},
        {"a space as the piece's first character is no cut",
         repeat("a", 4096) + "\n " + repeat("b", 4200),
         {repeat("a", 4096), repeat("b", 4095), repeat("b", 105)}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto segments = split_for_speech(c.text);
        EXPECT_EQ(segments, c.segments);
        // Also checks the table itself: an expected segment that is too long or drops a character
        // fails here.
        expect_faithful(c.text, segments);
    }
}

TEST(SplitForSpeech, AHundredThousandCharactersWithoutABoundaryAreCutEvery4096) {
    const std::string text = repeat("x", 100'000);
    const auto segments = split_for_speech(text);
    ASSERT_EQ(segments.size(), 25u);  // 24 full segments and 1696 characters
    // The text is ASCII, so size in bytes equals characters. 24 * 4096 = 98,304, which leaves the
    // 1696 checked below.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) EXPECT_EQ(segments[i].size(), 4096u) << i;
    EXPECT_EQ(segments.back().size(), 1696u);
    expect_faithful(text, segments);
}

// Random sentences, words and scripts: whatever the mix, nothing is lost and no segment is long.
TEST(SplitForSpeech, RandomTextsKeepEveryCharacterWithinTheLimit) {
    // Mixes marks that end a sentence alone, marks that need white space after them, a point
    // between digits, several kinds of white space and characters of one to four bytes.
    const std::string_view pieces[] = {"word", " ", ". ", "3.5", "\n", "\u3002", "\u3042\u3044", "\u00A0",
                                       "!", "?", "\u2026", "\U0001F600", "  ", "\uFF1F", "x"};
    // The fixed seed repeats the same texts on each run with the same standard library, so a
    // failing round can be reproduced by its number.
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::size_t> run(1, 3000);
    for (int round = 0; round < 30; ++round) {
        std::string text;
        // 12,000 characters are nearly three times the limit, so a text cannot fit in one segment.
        while (characters(text) < 12'000) {
            const std::string_view piece = pieces[pick(random)];
            // Only "x" is stretched, to a run of up to 3000. Two long runs in a row can pass the
            // limit without any place to cut, which forces a hard cut.
            text += piece.size() == 1 && piece[0] == 'x' ? repeat("x", run(random)) : std::string(piece);
        }
        const std::string trimmed(unicode::trim(text));
        SCOPED_TRACE(round);
        expect_faithful(trimmed, split_for_speech(trimmed));
    }
}

TEST(PushSegment, KeepsTrimmedPiecesAndDropsBlankOnes) {
    std::vector<std::string> segments;
    push_segment(segments, "  one \n");
    // Blank means Unicode white space as well: the ideographic and no-break spaces count like the
    // tab, and nothing is pushed.
    push_segment(segments, " \u3000\u00A0\t");
    push_segment(segments, "");
    // The em space and the line separator are three bytes each and must be trimmed whole.
    push_segment(segments, "\u2003two\u2028");
    EXPECT_EQ(segments, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace vellumary::audio
