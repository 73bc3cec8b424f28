/*
 * Checks the conversions between UTF-8 and UTF-16, the white-space test, trimming and the quoted
 * debug form, above all how each treats ill-formed input.
 */
#include "core/base/unicode.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(Unicode, ConvertsBothWays) {
    const std::string text = "Grüße \xF0\x9F\x98\x80 日本";
    const std::u16string utf16 = unicode::to_utf16(text);
    EXPECT_EQ(utf16, u"Grüße 😀 日本");
    EXPECT_EQ(unicode::to_utf8(utf16), text);
}

TEST(Unicode, IllFormedInputBecomesReplacementCharacters) {
    EXPECT_EQ(unicode::to_utf16("a\xFF" "b"), u"a\uFFFDb");
    // 0xD800 is half of a surrogate pair and stands alone here, so it has no character of its own
    // and turns into U+FFFD.
    EXPECT_EQ(unicode::to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
    // These two bytes are an overlong form of NUL, which UTF-8 forbids.
    EXPECT_FALSE(unicode::is_valid_utf8("\xC0\x80"));
    EXPECT_TRUE(unicode::is_valid_utf8("ok \xE2\x82\xAC"));
}

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u2003', U'\u3000', U'\u2028', U'\u0085'}) {
        EXPECT_TRUE(unicode::is_white_space(c)) << static_cast<uint32_t>(c);
    }
    // The zero-width space and the byte order mark are invisible but lack the White_Space
    // property, so trim leaves them in place.
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'_'}) {
        EXPECT_FALSE(unicode::is_white_space(c)) << static_cast<uint32_t>(c);
    }
}

TEST(Unicode, TrimRemovesWhiteSpaceOnly) {
    EXPECT_EQ(unicode::trim("\u3000 sk-abc\u00A0\n"), "sk-abc");
    EXPECT_EQ(unicode::trim(" \u200Bkey "), "\u200Bkey");
    EXPECT_EQ(unicode::trim("   "), "");
    EXPECT_EQ(unicode::trim_start("  a b  "), "a b  ");
    EXPECT_EQ(unicode::trim_end("  a b  "), "  a b");
    // A byte that is not valid UTF-8 is no white space: trimming stops at it and keeps it
    // unchanged.
    EXPECT_EQ(unicode::trim(" \xFF "), "\xFF");
}

TEST(Unicode, TheDebugFormEscapesControlsAndShowsIllFormedBytesEitherWay) {
    struct Case {
        std::string_view text;
        std::string_view replaced;
        std::string_view hex;
    };
    // In the last case 0xFF gives one replacement character and the cut-off sequence E2 82 gives
    // one for both bytes, whereas the hex form shows all three bytes. C2 85 is well formed, so it
    // is escaped as the code point U+0085 in either mode.
    const Case cases[] = {
        {"plain é 😀", "\"plain é 😀\"", "\"plain é 😀\""},
        {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
        {std::string_view("\n\r\t\0", 4), R"("\n\r\t\0")", R"("\n\r\t\0")"},
        {"\x1b[2J\x7f\xc2\x85", R"("\u{1b}[2J\u{7f}\u{85}")", R"("\u{1b}[2J\u{7f}\u{85}")"},
        {"x\xff\xe2\x82y", "\"x\uFFFD\uFFFDy\"", R"("x\xff\xe2\x82y")"},
    };
    for (const auto& c : cases) {
        std::string replaced;
        std::string hex;
        unicode::append_debug_quoted(replaced, c.text, unicode::IllFormedBytes::Replaced);
        unicode::append_debug_quoted(hex, c.text, unicode::IllFormedBytes::Hex);
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(hex, c.hex);
    }
}

}  // namespace
}  // namespace vellumary
