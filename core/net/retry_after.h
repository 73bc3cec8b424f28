// The value of a "retry-after" header: a number of seconds, or an HTTP date (the preferred form
// "Sun, 06 Nov 1994 08:49:37 GMT" and the two obsolete forms every recipient must still read).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace vellumary::client {

// The delay the value asks for, counted from `now` for a date (a date in the past gives 0);
// none when the value is neither form.
[[nodiscard]] std::optional<std::chrono::seconds> retry_after_delay(std::string_view value,
                                                                    std::chrono::system_clock::time_point now);

// The instant of an HTTP date; none when the text is not one. A two-digit year is read
// relative to `today`.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_http_date_at(std::string_view text,
                                                                         std::chrono::year_month_day today);
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace vellumary::client
