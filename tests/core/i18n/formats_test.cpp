/*
 * Checks how amounts, grouped numbers and dates are turned into text, in English and with the
 * separators of other languages.
 */
#include "core/i18n/formats.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/i18n/i18n.h"

namespace vellumary {
namespace {

using namespace std::chrono;

constexpr std::string_view nbsp = "\u00A0";

// Below one dollar there are four decimals, from there on two. 150 micros are 0.00015 and round up
// to 0.0002, while 149 stay at 0.0001. 999'950 would round to 1.0000 and so takes the two-decimal
// form.
TEST(UsdAmounts, BoundariesInEnglish) {
    struct Case {
        uint64_t micros;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, "0.00 USD"},
        {1, "< 0.0001 USD"},
        {99, "< 0.0001 USD"},
        {100, "0.0001 USD"},
        {149, "0.0001 USD"},
        {150, "0.0002 USD"},
        {999'949, "0.9999 USD"},
        {999'950, "1.00 USD"},
        {1'234'565'000, "1,234.57 USD"},
        {18'446'744'073'709'551'615ULL, "18,446,744,073,709.55 USD"},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::format_usd_micros(c.micros), c.expected) << c.micros;
}

TEST(UsdAmounts, SeparatorsFollowTheThreadsLanguage) {
    struct Case {
        std::string_view code;
        std::string expected;
    };
    const std::string nb(nbsp);
    const Case cases[] = {
        {"de", "18.446.744.073.709,55 USD"},
        {"hu", "18" + nb + "446" + nb + "744" + nb + "073" + nb + "709,55 USD"},
        {"fr", "18" + nb + "446" + nb + "744" + nb + "073" + nb + "709,55 USD"},
        {"ja", "18,446,744,073,709.55 USD"},
        {"vi", "18.446.744.073.709,55 USD"},
    };
    for (const auto& c : cases) {
        // The language belongs to the thread, so each case gets its own. set_language also moves
        // the process language, hence the return to English.
        std::thread([&] {
            i18n::set_language(c.code);
            EXPECT_EQ(i18n::format_usd_micros(UINT64_MAX), c.expected) << c.code;
            // 42 micros give "< 0.0001 USD" with the decimal separator at index 3. In the expected
            // text it stands 7 characters from the end, as in ",55 USD".
            EXPECT_EQ(i18n::format_usd_micros(42).substr(3, 1), c.expected.substr(c.expected.size() - 7, 1));
            i18n::set_language("en");
        }).join();
    }
}

TEST(GroupThousands, TableOfCases) {
    EXPECT_EQ(i18n::group_thousands(0, U','), "0");
    EXPECT_EQ(i18n::group_thousands(999, U','), "999");
    EXPECT_EQ(i18n::group_thousands(1000, U'\u00A0'), std::string("1") + std::string(nbsp) + "000");
    EXPECT_EQ(i18n::group_thousands(1234567, U','), "1,234,567");
    // The largest 128-bit value, 2^128 - 1, has 39 digits and so 12 separators.
    EXPECT_EQ(i18n::group_thousands(~static_cast<unsigned __int128>(0), U'.'),
              "340.282.366.920.938.463.463.374.607.431.768.211.455");
}

TEST(Dates, EnglishWords) {
    EXPECT_EQ(i18n::format_date(2025y / March / 5), "March 5, 2025");
    EXPECT_EQ(i18n::format_date(2024y / January / 1), "January 1, 2024");
    // Years are written as plain numbers, neither cut to four digits nor padded to them.
    EXPECT_EQ(i18n::format_date(year{10000} / December / 31), "December 31, 10000");
    EXPECT_EQ(i18n::format_date(year{-44} / March / 15), "March 15, -44");
}

}  // namespace
}  // namespace vellumary
