/*
 * Checks which texts the embedded fonts can draw, first against the real character map of the
 * strong family and then against small hand-made maps. Those tie each character to the font names
 * that supply it, so the name matching is tested apart from the font files. The last test runs
 * whole lists through the filters and compares what is left.
 */
#include "src/display/widgets/coverage.h"

#include <gtest/gtest.h>

#include <ranges>
#include <vector>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {
namespace {

struct LanguageRow {
    const char* code;
    const char* native_name;
};

// The views in the result point into the strings behind the range, so those must outlive it. The
// forwarding reference also takes lazy views that can't be iterated when const.
std::vector<std::string_view> collect(auto&& range) {
    std::vector<std::string_view> out;
    for (auto&& v : range) out.emplace_back(v);
    return out;
}

TEST(EmbeddedFontCoverage, TheStrongFamilyDrawsLatinGreekAndCyrillicOnly) {
    toolkit::Headless headless;
    toolkit::Fonts& fonts = headless.context().fonts();
    fonts.set_system_font_lookup(nullptr);
    install_fonts(fonts);
    const toolkit::CharacterMap& map = fonts.character_map(FONT_STRONG);
    // The empty text has no character to miss, so it is covered, while a single 字 is enough to
    // reject "Latin 字".
    const std::pair<const char*, bool> table[] = {
        {"", true},         {"English", true},     {"Tiếng Việt", true}, {"Русский", true}, {"Ελληνικά", true},
        {"Українська", true}, {"العربية", false}, {"עברית", false},     {"हिन्दी", false},  {"ไทย", false},
        {"中文", false},     {"日本語", false},      {"한국어", false},      {"Latin 字", false},
    };
    for (auto [name, covered] : table) EXPECT_EQ(covered_by_embedded_fonts(name, map), covered) << name;
}

TEST(EmbeddedFontCoverage, OnlyRegularOrStrongCount) {
    // Font names must match exactly, at any position in the list: b passes through its second
    // font, "bc" may mix both fonts, "regularish" fails, and "cx" fails because x isn't in the
    // map.
    const toolkit::CharacterMap map = {
        {U'a', {"display"}}, {U'b', {"title", "regular"}}, {U'c', {"strong"}}, {U'd', {"NotoSans-Regular"}},
        {U'e', {"regularish"}}};
    const std::pair<const char*, bool> table[] = {{"a", false}, {"b", true}, {"c", true}, {"bc", true},
                                                  {"d", false}, {"e", false}, {"cx", false}};
    for (auto [text, covered] : table) EXPECT_EQ(covered_by_embedded_fonts(text, map), covered) << text;
}

TEST(EmbeddedFontCoverage, FiltersKeepInputOrderAndMayYieldNothing) {
    const toolkit::CharacterMap map = {{U'a', {"regular"}}, {U'b', {"strong"}}};
    const std::vector<std::string> texts = {"ba", "x", "", "ab", "xa"};
    EXPECT_EQ(collect(covered_texts(texts, map)), (std::vector<std::string_view>{"ba", "", "ab"}));
    const std::vector<std::string> none = {"x", "yz"};
    EXPECT_TRUE(collect(covered_texts(none, map)).empty());
    const LanguageRow rows[] = {{"xx", "ab"}, {"yy", "q"}, {"zz", "b"}};
    EXPECT_EQ(collect(covered_native_names(rows, map)), (std::vector<std::string_view>{"ab", "b"}));
}

}  // namespace
}  // namespace vellumary::widgets
