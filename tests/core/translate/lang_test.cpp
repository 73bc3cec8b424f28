// Unicode lower-casing in the root locale: every character as ICU's full mapping gives it, with
// the dotted capital I, the final sigma and ill-formed bytes.
#include "core/translate/lang.h"

#include <gtest/gtest.h>

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "core/base/unicode.h"

namespace vellumary {
namespace {

// ICU's full lower-casing of the whole text at once, the reference.
std::string reference_lower(std::string_view text) {
    const std::u16string wide = unicode::to_utf16(text);
    // Lower-casing can lengthen a text, as U+0130 becomes two units, so the buffer has room to
    // spare and one call is enough.
    std::u16string lowered(wide.size() * 3 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                                         reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), "", &status);
    // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(U_SUCCESS(status));
    lowered.resize(static_cast<std::size_t>(written));
    return unicode::to_utf8(lowered);
}

TEST(ToLower, EveryCharacterAsTheFullMappingGivesIt) {
    // Each character after a space, so that none is another's neighbour.
    std::string all;
    for (UChar32 c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are no characters of their own and have no well-formed UTF-8.
        if (U_IS_SURROGATE(c)) continue;
        char bytes[U8_MAX_LENGTH];
        std::size_t length = 0;
        // Writes one to four bytes and moves length on without a bounds check; U8_MAX_LENGTH is
        // enough for any code point.
        U8_APPEND_UNSAFE(bytes, length, c);
        all.push_back(' ');
        all.append(bytes, length);
    }
    // A capital sigma takes the other road, over the whole text.
    std::string without_sigma = all;
    // Removes the two bytes CE A3 and leaves the space before them.
    without_sigma.erase(without_sigma.find("\u03A3"), 2);
    for (const std::string* text : {&without_sigma, &all}) {
        const std::string lowered = lang::to_lower(*text);
        const std::string expected = reference_lower(*text);
        const auto differs = std::ranges::mismatch(lowered, expected);
        // Compares with EXPECT_TRUE and prints twelve bytes from the first difference, since
        // EXPECT_EQ would print both texts of several megabytes.
        EXPECT_TRUE(lowered == expected) << "from byte " << differs.in1 - lowered.begin() << ": "
                                          << lowered.substr(differs.in1 - lowered.begin(), 12);
    }
}

TEST(ToLower, SpecialCasesAndIllFormedBytes) {
    struct Case {
        const char* what;
        std::string text;
        std::string lowered;
    };
    // The sigma case holds both forms: at the end of a word it becomes U+03C2, at the start
    // U+03C3. In the ill-formed case "B" is a separate literal, because the hexadecimal escape
    // before it would take it in as a digit.
    const Case cases[] = {
        {"ASCII", "Hello WORLD 42", "hello world 42"},
        {"accented French", "L'ÉCOLE Élémentaire À Côté", "l'école élémentaire à côté"},
        {"a dotted capital I becomes two characters", "\u0130STANBUL", "i\u0307stanbul"},
        {"a final sigma", "\u039F\u0394\u039F\u03A3 \u03A3\u039F", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF"},
        {"Cyrillic", "\u041C\u041E\u0421\u041A\u0412\u0410", "\u043C\u043E\u0441\u043A\u0432\u0430"},
        {"a lower case that is longer", "\u023A", "\u2C65"},
        {"four-byte letters", "\U00010400\U00010401", "\U00010428\U00010429"},
        {"ill-formed bytes become U+FFFD", std::string("A\xC3(\xFF") + "B", "a\uFFFD(\uFFFDb"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lang::to_lower(c.text), c.lowered) << c.what;
        EXPECT_EQ(lang::to_lower(c.text), reference_lower(c.text)) << c.what;
    }
}

TEST(ToLower, TakesNoMoreRoomThanTheTextUnlessItsLowerCaseIsLonger) {
    const std::string text(100'000, 'A');
    // With 15 bytes of slack over 100,000, a result grown by doubling would fail.
    EXPECT_LE(lang::to_lower(text).capacity(), text.size() + 15);
    std::string french;
    while (french.size() < 100'000) french += "\u00C9t\u00E9 ";
    // Each piece is six bytes in either case, so the lowered text needs no more room.
    EXPECT_LE(lang::to_lower(french).capacity(), french.size() + 15);
}

}  // namespace
}  // namespace vellumary
