/*
 * Checks that UTC times are written in one fixed form with milliseconds and read from several
 * looser ones. Reading gives either a time or an error, applies the offset and refuses dates that
 * do not exist. Writing cuts to milliseconds and holds the result within years 0000 to 9999, so
 * that written text can be read again.
 */
#include "core/base/time_text.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::chrono;

// Adds the parts to midnight UTC of the given day. The date is not checked here, so callers have
// to pass one that exists.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
    return UtcTime{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(TimeText, WritesMillisecondsCutNotRounded) {
    EXPECT_EQ(time_text::write_utc(at(2026, 3, 5, 14, 7, 9, 123'456'789)), "2026-03-05T14:07:09.123Z");
    // Rounding would carry this into second 10; cutting leaves it at 09.999.
    EXPECT_EQ(time_text::write_utc(at(2026, 3, 5, 14, 7, 9, 999'999'999)), "2026-03-05T14:07:09.999Z");
    EXPECT_EQ(time_text::write_utc(at(1999, 12, 31, 0, 0, 0)), "1999-12-31T00:00:00.000Z");
}

TEST(TimeText, ReadsWhatItWrites) {
    EXPECT_EQ(time_text::read_utc("2026-03-05T14:07:09.123Z"), at(2026, 3, 5, 14, 7, 9, 123'000'000));
}

TEST(TimeText, ReadsTheRelaxedForms) {
    struct Case {
        std::string_view text;
        UtcTime time;
    };
    // An offset is subtracted to reach UTC: 14:07 at +02:00 is 12:07, and at -01:30 it is 15:37.
    // The Unicode minus sign works like a hyphen; its literal is split because the digits 01 would
    // otherwise extend the hex escape. Digits past the ninth are cut, and second 60 rolls into the
    // next day.
    const Case cases[] = {
        {"2026-03-05 14:07:09Z", at(2026, 3, 5, 14, 7, 9)},
        {"2026-03-05t14:07:09z", at(2026, 3, 5, 14, 7, 9)},
        {"2026-03-05T14:07:09+02:00", at(2026, 3, 5, 12, 7, 9)},
        {"2026-03-05T14:07:09-01:30", at(2026, 3, 5, 15, 37, 9)},
        {"2026-03-05T14:07:09\xE2\x88\x92" "01:00", at(2026, 3, 5, 15, 7, 9)},
        {"2026-03-05T14:07:09.1234567891234Z", at(2026, 3, 5, 14, 7, 9, 123'456'789)},
        {"2026-03-05T14:07:09.5Z", at(2026, 3, 5, 14, 7, 9, 500'000'000)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
    };
    for (const auto& [text, time] : cases) {
        const auto read = time_text::read_utc(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, time) << text;
    }
}

TEST(TimeText, RefusesMalformedTexts) {
    // Shape and values both count: 2025 has no 29 February, hour 24 is out of range in time and
    // offset alike, and a missing offset, a dot without digits or trailing text is refused.
    for (std::string_view text :
         {"", "2026-03-05", "2026-03-05X14:07:09Z", "2026-13-05T14:07:09Z", "2026-02-30T14:07:09Z",
          "2025-02-29T00:00:00Z", "2026-03-05T24:00:00Z", "2026-03-05T14:60:00Z", "2026-03-05T14:07:09",
          "2026-03-05T14:07:09+0200", "2026-03-05T14:07:09+24:00", "2026-03-05T14:07:09Zx", "2026-03-05T14:07:09.Z",
          "2026-3-05T14:07:09Z", "2026-03-05T14:07:9Z"}) {
        EXPECT_FALSE(time_text::read_utc(text)) << text;
    }
}

// Every four-digit year reads and writes back unchanged, far past the 64-bit nanosecond clock's
// 1677 to 2262; what an offset pushes past year 9999 or before year 0000 is written as the nearest
// time the text can hold, so a written file always reads again.
TEST(TimeText, EveryFourDigitYearReadsAndWritesBack) {
    struct Case {
        std::string_view read;
        std::string_view written;
    };
    // 23:00 on the last day of 9999 at -01:30 would be 00:30 in year 10000, so it is written as
    // the last millisecond of 9999. At the other end, midnight opening year 0000 at +00:01 falls a
    // minute too early and is held at that midnight.
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
        {"0001-01-01T00:30:00+01:00", "0000-12-31T23:30:00.000Z"},
        {"0000-02-29T12:00:00.5Z", "0000-02-29T12:00:00.500Z"},
        {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145Z"},
        {"1600-02-29T23:59:59.999999999Z", "1600-02-29T23:59:59.999Z"},
        {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854Z"},
        {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
        {"9999-12-31T23:00:00+23:59", "9999-12-30T23:01:00.000Z"},
        {"9999-12-31T23:59:60Z", "9999-12-31T23:59:59.999Z"},
        {"9999-12-31T23:00:00-01:30", "9999-12-31T23:59:59.999Z"},
        {"0000-01-01T00:00:00+00:01", "0000-01-01T00:00:00.000Z"},
    };
    for (const auto& [read, written] : cases) {
        const auto time = time_text::read_utc(read);
        ASSERT_TRUE(time.has_value()) << read << ": " << time.error();
        EXPECT_EQ(time_text::write_utc(*time), written) << read;
        EXPECT_TRUE(time_text::read_utc(written).has_value()) << written;
    }
    EXPECT_EQ(time_text::read_utc("0001-01-01T00:00:00Z"), at(1, 1, 1, 0, 0, 0));
    EXPECT_EQ(time_text::read_utc("9999-12-31T23:59:59.123456789Z"), at(9999, 12, 31, 23, 59, 59, 123'456'789));
    // Comparison has to hold across the whole range; a count that wrapped around could put the
    // later year first.
    EXPECT_LT(*time_text::read_utc("0001-01-01T00:00:00Z"), *time_text::read_utc("9999-12-31T00:00:00Z"));
}

}  // namespace
}  // namespace vellumary
