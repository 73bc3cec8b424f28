/*
 * Converts between UTC instants and RFC 3339 text. Reading works from left to right: each take_
 * helper removes what it recognises from the front of a shared view, so the calls must follow the
 * order of the text, and whatever remains at the end is an error. Ranges are checked once the
 * whole text has been split, and the offset is then subtracted. Writing cuts to milliseconds and
 * clamps to the years that four digits can show.
 */
#include "core/base/time_text.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace vellumary::time_text {

namespace chr = std::chrono;

namespace {

constexpr std::string_view unicode_minus = "\xE2\x88\x92";
constexpr int max_fraction_digits = 9;

// The text has four year digits.
constexpr chr::sys_time<chr::milliseconds> first_written{chr::sys_days{chr::year{0} / 1 / 1}};
constexpr chr::sys_time<chr::milliseconds> last_written{chr::sys_days{chr::year{10000} / 1 / 1} - chr::milliseconds{1}};

// Reads exactly `count` digits at the front of `text`.
std::optional<int> take_digits(std::string_view& text, size_t count) {
    // The view is shortened only after all digits have been read, so a failure leaves it
    // unchanged.
    if (text.size() < count) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    text.remove_prefix(count);
    return value;
}

bool take_char(std::string_view& text, char expected) {
    if (text.empty() || text.front() != expected) return false;
    text.remove_prefix(1);
    return true;
}

std::unexpected<std::string> failure(std::string_view what) { return std::unexpected(std::string(what)); }

// The fraction after a full stop, as nanoseconds; digits past the ninth are ignored.
std::optional<int64_t> take_fraction(std::string_view& text) {
    // No full stop means no fraction, which is valid and counts as zero; a full stop without
    // digits fails below.
    if (!take_char(text, '.')) return 0;
    int64_t nanoseconds = 0;
    int digits = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        // Further digits are still consumed, so that the zone is found behind them, but they no
        // longer change the value.
        if (digits < max_fraction_digits) nanoseconds = nanoseconds * 10 + (text.front() - '0');
        ++digits;
        text.remove_prefix(1);
    }
    if (digits == 0) return std::nullopt;
    // Scales short fractions up to nanoseconds: ".5" gives 5 after one digit, and eight more
    // factors of ten make 500000000.
    for (int i = digits; i < max_fraction_digits; ++i) nanoseconds *= 10;
    return nanoseconds;
}

// The zone as an offset east of UTC, in minutes.
std::optional<int> take_zone(std::string_view& text) {
    if (take_char(text, 'Z') || take_char(text, 'z')) return 0;
    int sign = 0;
    if (take_char(text, '+')) {
        sign = 1;
    } else if (take_char(text, '-')) {
        sign = -1;
    } else if (text.starts_with(unicode_minus)) {
        text.remove_prefix(unicode_minus.size());
        sign = -1;
    } else {
        return std::nullopt;
    }
    const auto hours = take_digits(text, 2);
    if (!hours || !take_char(text, ':')) return std::nullopt;
    const auto minutes = take_digits(text, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // The sign covers hours and minutes alike: "-05:30" gives -(5 * 60 + 30) = -330.
    return sign * (*hours * 60 + *minutes);
}

}  // namespace

std::string write_utc(UtcTime time) {
    // Floor rounds towards the past, also before 1970: one nanosecond before the epoch becomes
    // 23:59:59.999 of the previous day. The clamp keeps the year at four digits, so
    // "9999-12-31T23:30:00-01:00", which is already year 10000 in UTC, is written as
    // 9999-12-31T23:59:59.999Z.
    const auto milliseconds = std::clamp(chr::floor<chr::milliseconds>(time), first_written, last_written);
    const auto day = chr::floor<chr::days>(milliseconds);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss clock{milliseconds - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::expected<UtcTime, std::string> read_utc(std::string_view text) {
    const auto year = take_digits(text, 4);
    if (!year || !take_char(text, '-')) return failure("invalid date");
    const auto month = take_digits(text, 2);
    if (!month || !take_char(text, '-')) return failure("invalid date");
    const auto day = take_digits(text, 2);
    if (!day) return failure("invalid date");
    if (!take_char(text, 'T') && !take_char(text, 't') && !take_char(text, ' ')) return failure("invalid separator");
    const auto hour = take_digits(text, 2);
    if (!hour || !take_char(text, ':')) return failure("invalid time");
    const auto minute = take_digits(text, 2);
    if (!minute || !take_char(text, ':')) return failure("invalid time");
    const auto second = take_digits(text, 2);
    if (!second) return failure("invalid time");
    const auto fraction = take_fraction(text);
    if (!fraction) return failure("invalid fraction");
    const auto offset_minutes = take_zone(text);
    if (!offset_minutes) return failure("invalid zone");
    if (!text.empty()) return failure("trailing characters");

    const chr::year_month_day date{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                                   chr::day{static_cast<unsigned>(*day)}};
    // Knows the length of each month, leap years included: 2023-02-29 is refused, 2024-02-29
    // passes.
    if (!date.ok()) return failure("date out of range");
    // A second of 60 is a leap second.
    if (*hour > 23 || *minute > 59 || *second > 60) return failure("time out of range");
    // A second of 60 simply carries over, so 23:59:60 becomes 00:00:00 of the next day.
    // Subtracting the offset gives UTC: 12:00 at "+02:00" (120 minutes) is 10:00, and at "-05:30"
    // it is 17:30.
    return UtcTime{chr::sys_days{date}} + chr::hours{*hour} + chr::minutes{*minute} + chr::seconds{*second} +
           chr::nanoseconds{*fraction} - chr::minutes{*offset_minutes};
}

}  // namespace vellumary::time_text
