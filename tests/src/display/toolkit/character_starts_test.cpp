// The compact index of character starts gives, for every character and every byte, what the plain
// list of starts gives, after it is built from a text and after any insertion or erasure.
#include "src/display/toolkit/character_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <random>
#include <string>
#include <utility>

namespace vellumary::toolkit {
namespace {

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out += piece;
    return out;
}

// Every start, the end and the character of every byte (and of the byte after the end) as the
// plain list gives them for the text.
void expect_starts_of(const CharacterStarts& starts, std::string_view text) {
    const std::vector<std::uint32_t> plain = character_starts(text);
    ASSERT_EQ(starts.size() + 1, plain.size());
    EXPECT_EQ(starts.back(), plain.back());
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(starts[i], plain[i]) << "character " << i;
    for (std::size_t byte = 0; byte <= text.size() + 1; ++byte) {
        const auto expected = static_cast<std::size_t>(std::lower_bound(plain.begin(), plain.end() - 1, byte) - plain.begin());
        ASSERT_EQ(starts.char_of_byte(byte), expected) << "byte " << byte;
    }
}

struct StartsCase {
    const char* name;
    std::string text;
};

void PrintTo(const StartsCase& c, std::ostream* out) { *out << c.name; }

// A well-formed character takes at most 4 bytes and an ill-formed sequence at most 3: blocks of
// them put a block's last start furthest from its base.
const std::string emoji = "\xF0\x9F\x98\x80";
const std::string cut_emoji = "\xF0\x9F\x98";  // ill-formed: 3 bytes, one character

class CharacterStartsOfTexts : public testing::TestWithParam<StartsCase> {};

TEST_P(CharacterStartsOfTexts, AreThePlainStartsForEveryCharacterAndByte) {
    expect_starts_of(CharacterStarts(GetParam().text), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CharacterStartsOfTexts,
    testing::Values(StartsCase{"Empty", ""}, StartsCase{"Ascii", "The quick brown fox jumps over the lazy dog."},
                    StartsCase{"LatinAccents", repeated("Caf\xC3\xA9 \xC3\xBC" "ber na\xC3\xAFve ", 12)},
                    StartsCase{"Cyrillic", repeated("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ", 30)},
                    StartsCase{"Ideographs", repeated("\xE7\xBF\xBB\xE8\xAF\x91\xE4\xB8\x80", 50)},
                    StartsCase{"Emoji", repeated(emoji, 200)},
                    StartsCase{"IllFormedBytes", repeated("a\xFF" "b\xC3" "c\xE2\x82" "d\x80\x80" "e", 30)},
                    StartsCase{"CutEmoji", repeated(cut_emoji, 200)},
                    StartsCase{"EmojiAndCutEmoji", repeated(emoji + cut_emoji + "x", 70)},
                    StartsCase{"SixtyThreeCharacters", repeated("a", 62) + emoji},
                    StartsCase{"SixtyFourCharacters", repeated(emoji, 64)},
                    StartsCase{"SixtyFiveCharacters", repeated(emoji, 64) + "z"},
                    StartsCase{"OneHundredTwentyEightCharacters", repeated(emoji, 63) + "a" + repeated(cut_emoji, 64)},
                    StartsCase{"LineFeedsAndTabs", repeated("one\ttwo\n\n", 40)}),
    [](const testing::TestParamInfo<StartsCase>& info) { return std::string(info.param.name); });

struct Piece {
    std::string_view utf8;
    bool well_formed;
};

// Each piece starts on a lead byte and, followed by one, stays the characters it was: the edited
// text counted afresh has the same starts as the index edited.
const std::array pieces{
    Piece{"a", true}, Piece{"\xC3\xA9", true}, Piece{"\xD0\x96", true}, Piece{"\xE4\xB8\xAD", true},
    Piece{"\xF0\x9F\x98\x80", true}, Piece{"\xFF", false}, Piece{"\xC3", false}, Piece{"\xE2\x82", false},
    Piece{"\xF0\x9F\x98", false}, Piece{"word \xF0\x9F\x98\x80\xF0\x9F\x98\x80 \xE4\xB8\xAD\n", true},
    Piece{"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
          "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
          true},
    Piece{"\xE2\x82\xF0\x9F\x98\xFF\xE2\x82\xF0\x9F\x98\xFF\xE2\x82\xF0\x9F\x98\xFF\xE2\x82\xF0\x9F\x98", false},
};

// The text and its index edited alike.
struct Edited {
    explicit Edited(std::string from = {}) : text(std::move(from)), starts(text) {}

    std::string text;
    CharacterStarts starts;

    void insert(std::size_t at, const Piece& piece) {
        text.insert(starts[at], piece.utf8);
        starts.insert(at, piece.utf8, piece.well_formed);
    }
    void erase(std::size_t first, std::size_t last) {
        text.erase(starts[first], starts[last] - starts[first]);
        starts.erase(first, last);
    }
};

TEST(CharacterStartsEdits, InsertionsAtTheStartBlockEdgesMiddleAndEndAreThoseOfTheEditedText) {
    for (const std::size_t at : {0, 1, 40, 63, 64, 65, 127, 128, 129, 200}) {
        for (const Piece& piece : pieces) {
            SCOPED_TRACE(testing::Message() << "at " << at << " piece " << (&piece - pieces.data()));
            Edited edited(repeated(emoji + "ab" + cut_emoji, 50));
            edited.insert(at, piece);
            expect_starts_of(edited.starts, edited.text);
        }
    }
}

TEST(CharacterStartsEdits, ErasuresAcrossBlocksAndToTheEndAreThoseOfTheEditedText) {
    const std::string text = repeated("x\xC3\xA9" + emoji + "\xE2\x82", 50);
    for (const auto& [first, last] : std::to_array<std::pair<std::size_t, std::size_t>>(
             {{0, 1}, {0, 64}, {0, 200}, {10, 20}, {63, 64}, {63, 65}, {64, 128}, {1, 129}, {100, 199}, {199, 200}, {130, 200}})) {
        SCOPED_TRACE(testing::Message() << first << " to " << last);
        Edited edited(text);
        edited.erase(first, last);
        expect_starts_of(edited.starts, edited.text);
    }
}

TEST(CharacterStartsEdits, CharactersTypedAtTheEndAndTakenBackOneByOneKeepTheStarts) {
    Edited edited;
    for (int k = 0; k < 300; ++k) edited.insert(edited.starts.size(), pieces[static_cast<std::size_t>(k) % pieces.size()]);
    expect_starts_of(edited.starts, edited.text);
    while (edited.starts.size() > 5) edited.erase(edited.starts.size() - 1, edited.starts.size());
    expect_starts_of(edited.starts, edited.text);
}

// A seeded run of edits anywhere, the places leaning to the ends and to block edges.
TEST(CharacterStartsEdits, ASeededRunOfEditsKeepsTheStartsOfTheText) {
    std::mt19937 random(20261219);
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random); };
    const auto place = [&](std::size_t size) -> std::size_t {
        switch (below(3)) {
            case 0: return below(1) == 0 ? 0 : size;
            case 1: {
                const auto edge = static_cast<std::ptrdiff_t>(below(size / 64) * 64) + static_cast<std::ptrdiff_t>(below(2)) - 1;
                return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(edge, 0, static_cast<std::ptrdiff_t>(size)));
            }
            default: return below(size);
        }
    };
    Edited edited("seed");
    std::size_t longest = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const std::size_t size = edited.starts.size();
        if (below(3) > 0 || size < 10) {
            const std::size_t at = place(size);
            for (std::size_t k = below(3); k-- > 0;) edited.insert(at, pieces[below(pieces.size() - 1)]);
        } else {
            const std::size_t first = place(size);
            edited.erase(first, std::min(size, first + below(std::min<std::size_t>(size, 70))));
        }
        expect_starts_of(edited.starts, edited.text);
        longest = std::max(longest, edited.starts.size());
    }
    EXPECT_GT(longest, 128U);  // the edits reach past two blocks
}

}  // namespace
}  // namespace vellumary::toolkit
