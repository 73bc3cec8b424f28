/*
 * Supplies the usage ledger with the current instant and its local calendar day, and shifts days
 * for the age limit of its buckets. Instant and day come from one clock reading, so midnight
 * cannot fall between them.
 */
#include "core/usage/clock.h"

#include <ctime>

namespace vellumary::usage {

namespace chr = std::chrono;

LocalNow system_now() {
    const UtcTime now = chr::system_clock::now();
    const std::time_t seconds = chr::system_clock::to_time_t(chr::time_point_cast<chr::system_clock::duration>(now));
    std::tm local{};
    // Without a local time the day is taken in UTC, so a caller still gets a usable day.
    if (::localtime_r(&seconds, &local) == nullptr) return {now, CalendarDay{chr::floor<chr::days>(now)}};
    const CalendarDay day{chr::year(local.tm_year + 1900), chr::month(static_cast<unsigned>(local.tm_mon + 1)),
                          chr::day(static_cast<unsigned>(local.tm_mday))};
    return {now, day};
}

std::optional<CalendarDay> add_days(CalendarDay day, int days) {
    const CalendarDay shifted{chr::sys_days(day) + chr::days(days)};
    if (!shifted.ok() || shifted.year() < chr::year(1) || shifted.year() > chr::year(9999)) return std::nullopt;
    return shifted;
}

}  // namespace vellumary::usage
