/*
 * Checks that text arriving in pieces ends up as the same lines as the whole text split at once.
 * append_streamed_text updates a ResultLines in place: lines holds the visible lines, and current
 * holds the text after the last line feed, where the next piece continues. widgets::split_lines is
 * the reference for lines and last_line for current, so the tests that try many splits need no
 * written-out results. A table of small cases with literal results covers the rules for breaks,
 * blank lines and ill-formed bytes independently of that reference.
 */
#include "src/display/widgets/result_view.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/display/widgets/text_layout.h"

namespace vellumary::result_view {
namespace {

// Answers as a provider streamed them: CR LF and bare LF breaks, blank lines of spaces, of U+3000
// and of U+00A0, leading spaces, a bare CR inside a line, two-, three- and four-byte characters.
const std::string recorded_answers[] = {
    "Guten Tag,\r\n\r\n  wie geht es Ihnen?\r\n \u3000\r\n\u00A0\nDas Wetter ist sch\u00F6n \U0001F324.\n"
    "\u65E5\u672C\u8A9E\u306E\u6587\r\u3082\u5C11\u3057\u3002\n\n",
    "\u3000\u3000\u5F15\u7528\u3067\u3059\n\u2003\n- eins\n- zwei\r\n\u00A0\u00A0drei\u00A0\r",
    "Ein Satz ohne Zeilenende",
};

// The line being received after the whole text: everything after its last line feed.
std::string last_line(std::string_view whole) {
    // A text that ends in a line feed gives an empty current line, since substr may start at the
    // text's size: "a\n" has its feed at 1 and yields substr(2). Without a feed the whole text is
    // the current line.
    const std::size_t line_feed = whole.rfind('\n');
    return std::string(line_feed == std::string_view::npos ? whole : whole.substr(line_feed + 1));
}

// Both halves are compared because lines can be right while current is wrong, and that would show
// only once another piece arrives.
void expect_lines_of(const ResultLines& result, std::string_view whole, const std::string& where) {
    EXPECT_EQ(result.lines, widgets::split_lines(whole)) << where;
    EXPECT_EQ(result.current, last_line(whole)) << where;
}

// Starts from an empty result on each call, so state passes only between the pieces of one list.
ResultLines streamed(const std::vector<std::string_view>& pieces) {
    ResultLines result;
    for (const std::string_view piece : pieces) append_streamed_text(result, piece);
    return result;
}

TEST(ResultViewAppend, NamedSplitsOfARecordedAnswerGiveItsLines) {
    // The pieces below are views into this string or into literals. Both live as long as the
    // program, so no piece has to own its text.
    const std::string& answer = recorded_answers[0];
    struct Case {
        const char* name;
        std::vector<std::string_view> pieces;
    };
    // The cuts are byte offsets. Adding 1 to a find result leaves only the first byte of that
    // character in the earlier piece; adding 3 leaves the last of the sun's four bytes for the
    // next one. In the last row substr(11) starts at the first line feed, as "Guten Tag," takes 10
    // bytes and the CR one.
    const Case cases[] = {
        {"whole", {answer}},
        {"between CR and LF", {"Guten Tag,\r", "\n\r\n  wie geht es Ihnen?\r\n \u3000\r\n\u00A0\nDas Wetter ist sch"
                                             "\u00F6n \U0001F324.\n\u65E5\u672C\u8A9E\u306E\u6587\r"
                                             "\u3082\u5C11\u3057\u3002\n\n"}},
        {"a piece of only a line feed", {"Guten Tag,\r", "\n", "\r", "\n", "  wie geht es Ihnen?\r\n \u3000\r\n\u00A0\n"
                                        "Das Wetter ist sch\u00F6n \U0001F324.\n\u65E5\u672C\u8A9E\u306E\u6587\r"
                                        "\u3082\u5C11\u3057\u3002\n", "\n"}},
        {"inside the two-byte \u00F6", {std::string_view(answer).substr(0, answer.find("\u00F6") + 1),
                                         std::string_view(answer).substr(answer.find("\u00F6") + 1)}},
        {"inside U+3000 of a blank line", {std::string_view(answer).substr(0, answer.find("\u3000") + 1),
                                            std::string_view(answer).substr(answer.find("\u3000") + 1, 1),
                                            std::string_view(answer).substr(answer.find("\u3000") + 2)}},
        {"inside U+00A0 of a blank line", {std::string_view(answer).substr(0, answer.find("\u00A0") + 1),
                                            std::string_view(answer).substr(answer.find("\u00A0") + 1)}},
        {"inside the four-byte sun", {std::string_view(answer).substr(0, answer.find("\U0001F324") + 3),
                                       std::string_view(answer).substr(answer.find("\U0001F324") + 3)}},
        {"empty pieces between", {"", "Guten Tag,", "", "\r", "", std::string_view(answer).substr(11), ""}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string_view piece : c.pieces) joined += piece;
        // Guards the table itself: a slip in a hand-typed piece stops the test here instead of
        // looking like a failure of the appending.
        ASSERT_EQ(joined, answer) << c.name;
        expect_lines_of(streamed(c.pieces), answer, c.name);
    }
}

TEST(ResultViewAppend, EverySplitIntoTwoAndThreePiecesGivesTheWholeTextsLines) {
    for (const std::string& answer : recorded_answers) {
        const std::string_view text = answer;
        // The bound is inclusive, so splits at 0 and at the text's size also try an empty first
        // and an empty last piece.
        for (std::size_t first = 0; first <= text.size(); ++first) {
            expect_lines_of(streamed({text.substr(0, first), text.substr(first)}), text,
                            "split at " + std::to_string(first));
        }
    }
    const std::string_view text = recorded_answers[1];
    for (std::size_t first = 0; first <= text.size(); ++first) {
        // Starting at first allows an empty middle piece. A text of n bytes gives (n + 1)(n + 2) /
        // 2 pairs, so the three-way splits run over one answer only, the one that mixes U+3000,
        // U+2003 and U+00A0.
        for (std::size_t second = first; second <= text.size(); ++second) {
            const ResultLines result = streamed(
                {text.substr(0, first), text.substr(first, second - first), text.substr(second)});
            // ASSERT ends the test at the first bad pair, where EXPECT could go on to report
            // hundreds of similar ones.
            ASSERT_EQ(result.lines, widgets::split_lines(text)) << "splits at " << first << ", " << second;
            ASSERT_EQ(result.current, last_line(text)) << "splits at " << first << ", " << second;
        }
    }
}

// Byte by byte, so that every piece but a few ends inside a character or next to a break; the
// lines must agree with the text so far after every single piece, not only at the end.
TEST(ResultViewAppend, AfterEveryPieceTheLinesAreThoseOfTheTextSoFar) {
    for (const std::string& answer : recorded_answers) {
        ResultLines result;
        for (std::size_t end = 1; end <= answer.size(); ++end) {
            // The piece is the single byte at end - 1, and the reference gets the first end bytes.
            // Such a prefix can stop inside a character, so split_lines has to accept incomplete
            // UTF-8 too.
            append_streamed_text(result, std::string_view(answer).substr(end - 1, 1));
            expect_lines_of(result, std::string_view(answer).substr(0, end), "after byte " + std::to_string(end));
        }
    }
}

// The unfinished line is already in lines if it has something visible, and it is in current either
// way. So "x" then "\n\n  \nA" gives the lines x and A with A current, while "a\r" then "b\n"
// gives one line and an empty current.
TEST(ResultViewAppend, LinesAcrossPieces) {
    struct Case {
        const char* name;
        std::vector<std::string_view> pieces;
        std::vector<std::string> lines;
        std::string current;
    };
    // A U+3000 cut short counts as visible, so a line can be withdrawn again: after "x\n\xE3\x80"
    // the piece "\x80\n" completes the space and makes that line blank. If a feed comes instead,
    // the two bytes stay as a line, as in the last row.
    const Case cases[] = {
        {"CR LF split over pieces", {"Hel", "lo\r", "\nWorld"}, {"Hello", "World"}, "World"},
        {"empty and blank lines left out", {"x", "\n\n  \nA"}, {"x", "A"}, "A"},
        {"leading spaces kept once visible", {"  ", "  Hi"}, {"    Hi"}, "    Hi"},
        {"a bare CR stays in its line", {"a\r", "b\n"}, {"a\rb"}, ""},
        {"a CR at the end stays until a line feed", {"a\r"}, {"a\r"}, "a\r"},
        {"a blank line of U+3000 split inside it", {"x\n\xE3\x80", "\x80\n"}, {"x"}, ""},
        {"a visible line after a split blank one", {"\xE3", "\x80\x80", "y"}, {"\u3000y"}, "\u3000y"},
        {"ill-formed bytes count as visible", {"\xE3\x80", "\n"}, {"\xE3\x80"}, ""},
    };
    for (const Case& c : cases) {
        const ResultLines result = streamed(c.pieces);
        EXPECT_EQ(result.lines, c.lines) << c.name;
        EXPECT_EQ(result.current, c.current) << c.name;
    }
}

TEST(ResultViewAppend, ContinuesAfterTheLinesWereRebuiltFromTheWholeText) {
    // The App replaces the whole result at once this way, then streams on.
    ResultLines result{widgets::split_lines("eins\nzwei"), "zwei"};
    // The last entry of lines and current hold the same unfinished text and must grow together: "
    // drei" turns both from "zwei" into "zwei drei", then the feed closes that line and "vier"
    // starts the next. A rebuild therefore has to set both members.
    append_streamed_text(result, " drei\nvier");
    EXPECT_EQ(result.lines, (std::vector<std::string>{"eins", "zwei drei", "vier"}));
    EXPECT_EQ(result.current, "vier");
}

}  // namespace
}  // namespace vellumary::result_view
