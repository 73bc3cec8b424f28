// UTC time texts of the data files ("2026-03-05T14:07:09.123Z").
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace vellumary {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

}  // namespace vellumary

namespace vellumary::time_text {

// RFC 3339 in UTC with exactly three fraction digits (cut, not rounded) and "Z".
[[nodiscard]] std::string write_utc(UtcTime time);

// Any RFC 3339 date and time ("T", "t" or a space between; any fraction; "Z", "z" or an
// offset), converted to UTC. The failure text says what was wrong.
[[nodiscard]] std::expected<UtcTime, std::string> read_utc(std::string_view text);

}  // namespace vellumary::time_text
