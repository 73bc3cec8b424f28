#include "core/picker/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/unicode.h"

namespace vellumary {
namespace {

TEST(PickerNormalize, LowerCasesAndFoldsTheTableLetters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"OpenAI gpt-4o-MINI", "openai gpt-4o-mini"},
        {"Élan", "elan"},
        {"ÅNGSTRÖM", "angstrom"},
        {"Łódź", "lodz"},
        {"Dvořák", "dvorak"},
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"\u1E9E", "ss"},  // capital sharp s lower-cases to ß first
        {"Æther", "aether"},
        {"Œuvre", "oeuvre"},
        {"Plzeň", "plzen"},
        {"Ça Ğ Ţ", "ca g \u0163"},  // ţ (cedilla) is not in the table
        {"àáâãäåāăą", "aaaaaaaaa"},
        {"çćč ďđ èéêëēėę ğ ìíîïīį ł ñńň", "ccc dd eeeeeee g iiiiii l nnn"},
        {"òóôõöøō ř śşš ť ùúûüūůű ýÿ źżž", "ooooooo r sss t uuuuuuu yy zzz"},
        {"ÀÝŸŽ", "ayyz"},
    };
    for (const auto& [text, folded] : cases) {
        EXPECT_EQ(picker::normalize(text), folded) << text;
    }
}

TEST(PickerNormalize, MapsEachCharacterWithoutContext) {
    // İ becomes i and a combining dot above, so "izmir" is not found in it while "zmir" is.
    EXPECT_EQ(picker::normalize("İzmir"), "i\u0307zmir");
    // Capital sigma never becomes the final form.
    EXPECT_EQ(picker::normalize("ΟΔΟΣ"), "οδοσ");
    EXPECT_EQ(picker::normalize("ΣΑΣ ΣΑΣ"), "σασ σασ");
    // Dotless i stays dotless; plain I is lower-cased without a Turkish rule.
    EXPECT_EQ(picker::normalize("ıI"), "ıi");
    EXPECT_EQ(picker::normalize("ДЁМ"), "дём");
}

TEST(PickerNormalize, LettersOutsideTheTableStayAsTheyAre) {
    for (const std::string letters : {"ě", "ő", "ĺ", "ľ", "ŕ", "ı", "ð", "þ", "ș", "ț", "ħ"}) {
        EXPECT_EQ(picker::normalize(letters), letters);
    }
    EXPECT_EQ(picker::normalize("Děčín"), "děcin");
    EXPECT_EQ(picker::normalize("ĚŐȘ"), "ěőș");
}

TEST(PickerNormalize, CharactersWithoutLowerCaseAndIllFormedBytesPassUnchanged) {
    std::string block;
    for (char32_t c = 0x80; c <= 0xBF; ++c) unicode::append_utf8(block, c);
    EXPECT_EQ(picker::normalize(block), block);
    const std::string others = "1234 !?_ 日本語 😀 \U00020000 \xF0\x9F\x98";
    EXPECT_EQ(picker::normalize(others), others);
    EXPECT_EQ(picker::normalize("A\xFF" "B\xC3"), "a\xFF" "b\xC3");
}

TEST(PickerQueryWords, CutsAtEveryWhiteSpaceCharacter) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(picker::query_words(""), Words{});
    EXPECT_EQ(picker::query_words(" \t\u00A0\u3000 "), Words{});
    EXPECT_EQ(picker::query_words("  dark   theme "), (Words{"dark", "theme"}));
    EXPECT_EQ(picker::query_words("a\u0085b\u1680c\u2000d\u200Ae\u2028f\u2029g\u202Fh\u205Fi\u000Bj\u000Dk"),
              (Words{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
    // Neither the information separators nor the zero-width space cut a word.
    EXPECT_EQ(picker::query_words("a\x1C" "b\x1F" "c\u200Bd"), Words{"a\x1C" "b\x1F" "c\u200Bd"});
    EXPECT_EQ(picker::query_words("\xFF x"), (Words{"\xFF", "x"}));
}

}  // namespace
}  // namespace vellumary
