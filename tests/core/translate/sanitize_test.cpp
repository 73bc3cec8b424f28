/*
 * Checks text cleaning from its parts up to the combined prepared_text: UTF-16 length, detecting
 * and stripping markup, newline normalising and entity decoding. Table-driven tests pair an input
 * with its exact result and use EXPECT with the input printed, so one bad row does not hide the
 * rows after it. The entity names are also compared with a fixture file read from the source tree,
 * in two directions: a listed name must give its character, and a slightly altered name must give
 * zero.
 */
#include "core/translate/sanitize.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace vellumary {
namespace {

// Both views point at string literals, which live for the whole run. A view made from a literal
// ends at its first NUL, so a result that contains NUL can't be put in such a table.
struct Case {
    std::string_view input;
    std::string_view output;
};

TEST(Sanitize, Utf16LengthCountsSurrogatePairs) {
    EXPECT_EQ(sanitize::utf16_length(""), 0u);
    EXPECT_EQ(sanitize::utf16_length("abc"), 3u);
    EXPECT_EQ(sanitize::utf16_length("\u00e9\u4e2d"), 2u);
    EXPECT_EQ(sanitize::utf16_length("\U0001F600"), 2u);
    // One unit for each letter and two for the character above U+FFFF: 1 + 2 + 1 = 4.
    EXPECT_EQ(sanitize::utf16_length("a\U0001F600b"), 4u);
    // Long texts are counted in blocks: every byte at the count's maximum, and pairs across them.
    EXPECT_EQ(sanitize::utf16_length(std::string(1000, '\xFF')), 2000u);
    // The one-byte letter in front moves the four-byte characters to offsets of 4n + 1, so a block
    // whose size is a multiple of four ends inside one of them. The expected count is 1 + 300 * 2
    // = 601.
    std::string faces = "a";
    for (int i = 0; i < 300; ++i) faces += "\U0001F600";
    EXPECT_EQ(sanitize::utf16_length(faces), 601u);
}

// Markup needs a '<' with at least one character before the next '>'. An empty "<>" is passed over
// and the search goes on behind it, which is why "<>x>" is plain text but "<><i>" is markup.
// Spaces don't matter, so "a < b > c" counts.
TEST(Sanitize, MarkupDetection) {
    struct Detection {
        std::string_view text;
        bool markup;
    };
    const Detection cases[] = {
        {"a < b", false}, {"<>", false},      {"t<b", false},   {"<3", false},      {"a <> b", false},
        {"<>x>", false},  {"a<b>", true},     {"a < b > c", true}, {"<><i>", true}, {"x > y < z", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize::has_markup(c.text), c.markup) << c.text;
}

// A '<' starts a tag only before a letter, '/', '!' or '?', so "<3" and "1 < 2" stay. A '>' inside
// quotes doesn't end a tag, and a construct that is still open at the end swallows the rest of the
// text.
TEST(Sanitize, StripMarkup) {
    // Script and style lose their content, while title and textarea keep theirs literally, inner
    // tags included. The closing name must match in full, ignoring case: "</scripts>" does not
    // close a script. An unfinished "</title " with its space still closes the title, but
    // "</title" at the very end does not, and the content is lost.
    const Case cases[] = {
        {"x<b>bold</b>y", "xboldy"},
        {"<p title='a>b'>t</p>", "t"},
        {"<p title=\"a>b\" x='\"'>t</p>", "t"},
        {"<script>if (a<b) x()</script>ok", "ok"},
        {"<SCRIPT>x</Script >ok", "ok"},
        {"<style>p>a{}</style/>ok", "ok"},
        {"<script>x</scripts></script>ok", "ok"},
        {"<script>never closed", ""},
        {"a<script>x</script", "a"},
        {"<title>a<b>c</title>", "a<b>c"},
        {"<textarea><i>x</i></TEXTAREA>rest", "<i>x</i>rest"},
        {"<title>kept</title ", "kept"},
        {"<title>kept</title", ""},
        {"<title>no end", ""},
        {"<!-- c -->t", "t"},
        {"<!-->t", "t"},
        {"<!-- open", ""},
        {"<!DOCTYPE html>t", "t"},
        {"<?xml version='1.0'?>t", "t"},
        {"a</p>b", "ab"},
        {"a<!b", "a"},
        {"<i>t</i><b", "t"},
        {"<i>t</i><!-- open", "t"},
        {"<b>x</b> <3", "x <3"},
        {"1 < 2 <i>", "1 < 2 "},
        {"x<", "x<"},
        {"<\u00e9t\u00e9>\u00e9</\u00e9t\u00e9>", "\u00e9"},
        {"<p title='unclosed>t</p>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize::strip_markup(c.input), c.output) << c.input;
}

// The order is strip, decode once, then trim: "<p>&nbsp;</p>" becomes empty because the decoded
// space is trimmed too. Entities are decoded only when markup was found, so "&amp; and no markup"
// is unchanged. Input that is blank from the start comes back as it was.
TEST(Sanitize, PreparedText) {
    struct Prepared {
        std::string_view input;
        // When false, tags stay in the text and only the outer white space goes.
        bool strip;
        std::string_view output;
    };
    const Prepared cases[] = {
        {"   ", true, "   "},
        {"   ", false, "   "},
        {" \n", true, " \n"},
        {"  a < b  ", true, "a < b"},
        {"  <b>x</b> ", false, "<b>x</b>"},
        {"<p> x &amp;lt; </p>", true, "x &lt;"},
        {"&amp; and no markup", true, "&amp; and no markup"},
        {"<p>&nbsp;</p>", true, ""},
        {"<p>&#x41;&#65;</p>\n", true, "AA"},
        {"<i></i>  \u3000", true, ""},
        {"<i></i>  \u3000", false, "<i></i>"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize::prepared_text(c.input, c.strip), c.output) << c.input;
}

// A CR directly before an LF forms one line end with it; any other CR is a line end by itself. In
// "a\r\r\nb" the first CR stands alone and the second pairs up, giving two newlines.
TEST(Sanitize, NormalizeNewlines) {
    const Case cases[] = {
        {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"}, {"\n\r", "\n\n"}, {"plain", "plain"}, {"\r", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize::normalize_newlines(c.input), c.output) << c.input;
}

TEST(Entities, Decoding) {
    using namespace std::string_literals;
    // Decoding is a single pass, so "&amp;lt;" stops at "&lt;". Malformed, unknown, surrogate and
    // out-of-range references stay as written. 4294967296 is 2^32, which would wrap to 0 in 32-bit
    // arithmetic. In "&a&amp;" the failed first '&' must not swallow the second.
    const Case cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&AMP;", "&AMP;"},
        {"&#x41;&#65;", "AA"},
        {"&#X41;", "A"},
        {"&#xD800;", "&#xD800;"},
        {"&#xDFFF;", "&#xDFFF;"},
        {"&#x10FFFF;", "\U0010FFFF"},
        {"&#x110000;", "&#x110000;"},
        {"&#4294967296;", "&#4294967296;"},
        {"&#x1F600;", "\U0001F600"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&#xG1;", "&#xG1;"},
        {"&;", "&;"},
        {"&nbsp;", "\u00a0"},
        {"&apos;&quot;&lt;&gt;", "'\"<>"},
        {"&euro;&hearts;&Dagger;&thetasym;&yuml;&Yuml;", "\u20ac\u2665\u2021\u03d1\u00ff\u0178"},
        {"&unknown;", "&unknown;"},
        {"&amp", "&amp"},
        {"& amp;", "& amp;"},
        {"a && b", "a && b"},
        {"&a&amp;", "&a&"},
        {"no ampersand", "no ampersand"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize::decode_entities(c.input), c.output) << c.input;
    // The s suffix keeps the NUL as a string of length one; a plain "\0" would compare as empty.
    EXPECT_EQ(sanitize::decode_entities("&#0;"), "\0"s);
}

// Leading zeros lengthen the reference without changing its value, 65, so only the distance to ';'
// decides.
TEST(Entities, ReachOfThirtyTwoCharacters) {
    const std::string within = "&#" + std::string(28, '0') + "65;";  // ';' 32 characters after '&'
    EXPECT_EQ(sanitize::decode_entities(within), "A");
    const std::string beyond = "&#" + std::string(29, '0') + "65;";  // ';' 33 characters after '&'
    EXPECT_EQ(sanitize::decode_entities(beyond), beyond);
    // Giving up on the long reference must not end decoding: the "&lt;" behind it is still
    // replaced.
    EXPECT_EQ(sanitize::decode_entities("x" + beyond + "&lt;"), "x" + beyond + "<");
}

struct ReferenceEntity {
    std::string name;
    char32_t character;
};

// The names and characters of HTML 4.01 plus "apos", from a list made outside the program.
std::vector<ReferenceEntity> reference_entities() {
    // A file that can't be opened gives an empty list, which the size assertion in the test below
    // turns into a failure.
    std::ifstream file(std::filesystem::path(VELLUMARY_SOURCE_DIR) /
                       "tests/core/translate/fixtures/html4_entities.txt");
    std::vector<ReferenceEntity> entities;
    std::string name;
    std::string hex;
    while (file >> name >> hex) entities.push_back({name, static_cast<char32_t>(std::stoul(hex, nullptr, 16))});
    return entities;
}

// Handles code points up to U+FFFF, as three bytes is its longest form. U+20AC gives E2 82 AC.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(Entities, TableHoldsEveryName) {
    const auto reference = reference_entities();
    // Stops the test here, since the loops below would pass without checking anything on an empty
    // list.
    ASSERT_EQ(reference.size(), 253u);
    std::set<std::string> names;
    for (const auto& entity : reference) {
        names.insert(entity.name);
        EXPECT_EQ(sanitize::entity_character(entity.name), entity.character) << entity.name;
        EXPECT_EQ(sanitize::decode_entities("&" + entity.name + ";"), utf8(entity.character)) << entity.name;
    }
    // A smaller set would mean that the fixture repeats a name.
    ASSERT_EQ(names.size(), reference.size());

    // Names are compared with their letter case, and no near name is in the table.
    for (const auto& entity : reference) {
        const std::string& name = entity.name;
        for (const std::string& near : {name + "x", name.substr(1), name.substr(0, name.size() - 1)}) {
            // An altered name can be a real one: "uuml" without its first letter is "uml".
            if (!names.contains(near)) {
                EXPECT_EQ(sanitize::entity_character(near), 0u) << near;
            }
        }
        std::string flipped = entity.name;
        // The cast matters because std::isupper is undefined for negative values other than EOF.
        flipped[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(flipped[0])) ? std::tolower(flipped[0])
                                                                                           : std::toupper(flipped[0]));
        if (!names.contains(flipped)) {
            EXPECT_EQ(sanitize::entity_character(flipped), 0u) << flipped;
        }
    }
    EXPECT_EQ(sanitize::entity_character("Amp"), 0u);
    EXPECT_EQ(sanitize::entity_character(""), 0u);
}

}  // namespace
}  // namespace vellumary
