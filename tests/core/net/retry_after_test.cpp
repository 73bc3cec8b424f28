/*
 * Checks how a Retry-After value becomes a delay and how a two-digit year gets its century. The
 * current time or day is passed in, so no result depends on the clock.
 */
#include "core/net/retry_after.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(RetryAfter, SecondsOrAnHttpDateInEachOfItsThreeForms) {
    // Now is 08:49:17, so a date of 08:49:37 gives 20 s.
    const system_clock::time_point now = sys_days(1994y / 11 / 6) + 8h + 49min + 17s;
    struct Case {
        std::string_view value;
        std::optional<seconds> delay;
    };
    // Too many digits for the type give the largest delay, not an error; an empty value gives
    // none.
    const Case cases[] = {
        {"20", 20s},
        {"  7 ", 7s},
        {"0", 0s},
        {"99999999999999999999999", seconds::max()},
        {"-3", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 20s},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 20s},
        {"Sun Nov  6 08:49:37 1994", 20s},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},  // already past
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client::retry_after_delay(c.value, now), c.delay) << c.value;
    }
}

TEST(RetryAfter, ATwoDigitYearIsTakenWithinFiftyYearsAhead) {
    // Seen from 2026, 30 is 2030, four years ahead; 94 as 2094 would be 68 ahead, so it becomes
    // 1994.
    const auto today = 2026y / 12 / 15;
    EXPECT_EQ(client::parse_http_date_at("Monday, 01-Jan-30 00:00:00 GMT", today), sys_days(2030y / 1 / 1));
    EXPECT_EQ(client::parse_http_date_at("Sunday, 06-Nov-94 08:49:37 GMT", today),
              sys_days(1994y / 11 / 6) + 8h + 49min + 37s);
}

}  // namespace
}  // namespace vellumary
