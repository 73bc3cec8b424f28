// UTC time texts of the data files ("2026-03-05T14:07:09.123Z").
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace vellumary {

// A UTC instant to the nanosecond. The count has 128 bits: every time of the years 0001 to 9999
// that a data file may hold fits, where 64 bits of nanoseconds end in 1677 and 2262.
using UtcTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<__int128, std::nano>>;

}  // namespace vellumary

namespace vellumary::time_text {

// RFC 3339 in UTC with exactly three fraction digits (cut, not rounded) and "Z". A time outside
// the four-digit years (a year-9999 text with a negative offset) is written as the nearest one.
[[nodiscard]] std::string write_utc(UtcTime time);

// Any RFC 3339 date and time ("T", "t" or a space between; any fraction; "Z", "z" or an
// offset), converted to UTC. The failure text says what was wrong.
[[nodiscard]] std::expected<UtcTime, std::string> read_utc(std::string_view text);

}  // namespace vellumary::time_text
