/*
 * Turns a header value into a waiting time by trying a plain count of seconds first and a date
 * second. Each date form has its own reader, which walks the text with a Cursor and fills Fields
 * without checking ranges. to_instant() then checks the ranges for all three forms and builds the
 * instant. The current day is passed down because two-digit years depend on it.
 */
#include "core/net/retry_after.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace vellumary::client {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> day_names{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_day_names{"Monday", "Tuesday", "Wednesday", "Thursday",
                                                         "Friday", "Saturday", "Sunday"};

// Reads the text left to right; every step fails once one has.
class Cursor {
public:
    explicit Cursor(std::string_view text) : rest_(text) {}

    // A miss consumes nothing, which is what lets name() try one entry after another at the same
    // place.
    bool literal(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    // Exactly `digits` decimal digits (a leading space stands for a zero when `space_pad`).
    std::optional<int> number(std::size_t digits, bool space_pad = false) {
        if (rest_.size() < digits) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = rest_[i];
            // Only the first place may be blank, so " 6" gives 6 while "6 " fails.
            if (space_pad && i == 0 && c == ' ') continue;
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        rest_.remove_prefix(digits);
        return value;
    }
    template <std::size_t N>
    std::optional<int> name(const std::array<std::string_view, N>& names) {
        for (std::size_t i = 0; i < N; ++i) {
            // This matches a prefix: "Sunday" passes as "Sun" in the short table, and it is the
            // separator the caller reads next that turns it down.
            if (literal(names[i])) return static_cast<int>(i);
        }
        return std::nullopt;
    }
    [[nodiscard]] bool at_end() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

struct Fields {
    int year = 0;
    int month = 0;  // from 0
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Checks the shape only, so "25:61:00" passes here and fails in to_instant(). `f` is written once
// all three numbers are read.
bool read_clock(Cursor& in, Fields& f) {
    const auto hour = in.number(2);
    if (!hour || !in.literal(":")) return false;
    const auto minute = in.number(2);
    if (!minute || !in.literal(":")) return false;
    const auto second = in.number(2);
    if (!second) return false;
    f.hour = *hour;
    f.minute = *minute;
    f.second = *second;
    return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> read_fixdate(std::string_view text) {
    Cursor in(text);
    Fields f;
    // The weekday must be a known name but is not compared with the date, so a wrong one does not
    // reject the text.
    if (!in.name(day_names) || !in.literal(", ")) return std::nullopt;
    const auto day = in.number(2);
    if (!day || !in.literal(" ")) return std::nullopt;
    const auto month = in.name(month_names);
    if (!month || !in.literal(" ")) return std::nullopt;
    const auto year = in.number(4);
    if (!year || !in.literal(" ") || !read_clock(in, f) || !in.literal(" GMT") || !in.at_end()) return std::nullopt;
    f.day = *day;
    f.month = *month;
    f.year = *year;
    return f;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year that would lie more than 50 years ahead is
// taken from the past century.
std::optional<Fields> read_rfc850(std::string_view text, year_month_day today) {
    Cursor in(text);
    Fields f;
    if (!in.name(long_day_names) || !in.literal(", ")) return std::nullopt;
    const auto day = in.number(2);
    if (!day || !in.literal("-")) return std::nullopt;
    const auto month = in.name(month_names);
    if (!month || !in.literal("-")) return std::nullopt;
    const auto year = in.number(2);
    if (!year || !in.literal(" ") || !read_clock(in, f) || !in.literal(" GMT") || !in.at_end()) return std::nullopt;
    const int this_year = static_cast<int>(today.year());
    // With 2024 as this year, "94" first gives 2094, which is past 2074 and becomes 1994; "74"
    // gives 2074 and stays.
    int full = this_year / 100 * 100 + *year;
    if (full > this_year + 50) full -= 100;
    f.day = *day;
    f.month = *month;
    f.year = full;
    return f;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Fields> read_asctime(std::string_view text) {
    Cursor in(text);
    Fields f;
    if (!in.name(day_names) || !in.literal(" ")) return std::nullopt;
    const auto month = in.name(month_names);
    if (!month || !in.literal(" ")) return std::nullopt;
    // The literal before this takes one space, so in "Nov  6" the number starts at the second
    // space and reads " 6".
    const auto day = in.number(2, true);
    if (!day || !in.literal(" ") || !read_clock(in, f) || !in.literal(" ")) return std::nullopt;
    const auto year = in.number(4);
    if (!year || !in.at_end()) return std::nullopt;
    f.day = *day;
    f.month = *month;
    f.year = *year;
    return f;
}

std::optional<sys_seconds> to_instant(const Fields& f) {
    const year_month_day date{year(f.year), month(static_cast<unsigned>(f.month + 1)), day(static_cast<unsigned>(f.day))};
    // ok() rejects days the month lacks, such as 30 February. Second 60 is let through for leap
    // seconds and carries over: 23:59:60 becomes 00:00:00 of the next day.
    if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    return sys_days(date) + hours(f.hour) + minutes(f.minute) + seconds(f.second);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<seconds> delay_seconds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    // from_chars skips no blanks and takes no sign for an unsigned value, so "-5" and "+5" both
    // fail and are then tried as dates.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow `end` still stands after the last digit, so a text of digits alone is capped at
    // the longest delay, while one with other characters behind them gives none.
    if (error == std::errc::result_out_of_range && end == text.data() + text.size()) return seconds::max();
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Such a value fits uint64_t but not the signed count of seconds, so it is capped before the
    // cast below could change it.
    if (value > static_cast<uint64_t>(seconds::max().count())) return seconds::max();
    return seconds(static_cast<seconds::rep>(value));
}

}  // namespace

std::optional<sys_seconds> parse_http_date(std::string_view text) {
    return parse_http_date_at(text, year_month_day(floor<days>(system_clock::now())));
}

std::optional<sys_seconds> parse_http_date_at(std::string_view text, year_month_day today) {
    // The order does not affect the result, as the openings exclude each other: "Sun, ", "Sunday,
    // " and "Sun ".
    auto fields = read_fixdate(text);
    if (!fields) fields = read_rfc850(text, today);
    if (!fields) fields = read_asctime(text);
    if (!fields) return std::nullopt;
    return to_instant(*fields);
}

std::optional<seconds> retry_after_delay(std::string_view value, system_clock::time_point now) {
    const std::string_view text = trim(value);
    if (auto delay = delay_seconds(text)) return delay;
    const auto date = parse_http_date_at(text, year_month_day(floor<days>(now)));
    if (!date) return std::nullopt;
    if (*date <= now) return seconds(0);
    // Rounds up so that a wait of this length does not end before the date: 2.5 s left gives 3 s.
    return ceil<seconds>(*date - now);
}

}  // namespace vellumary::client
