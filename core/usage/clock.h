// The clock of the usage records: the current instant in UTC together with the local calendar day
// it falls on, so that tests can set both.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "core/base/time_text.h"

namespace vellumary {

using CalendarDay = std::chrono::year_month_day;

struct LocalNow {
    UtcTime utc;
    CalendarDay local_day;
};

using UsageClock = std::function<LocalNow()>;

namespace usage {

// The system clock, with the day taken in the system's local time zone.
[[nodiscard]] LocalNow system_now();

// A day shifted by whole days; none when the result falls outside the years 1 to 9999.
[[nodiscard]] std::optional<CalendarDay> add_days(CalendarDay day, int days);

}  // namespace usage

}  // namespace vellumary
