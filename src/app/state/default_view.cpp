/*
 * Builds the start-up view from default-constructed settings and a date, which the overload
 * without arguments takes from the local clock.
 */
#include "src/app/state/default_view.h"

#include <ctime>

#include "src/services/startup_view.h"

namespace vellumary::app {

DefaultView default_view(std::chrono::year_month_day today) {
    const Settings defaults;
    const auto rows = main::startup_view(defaults);
    return DefaultView{rows.interface_row, rows.target_row, today, {}};
}

std::chrono::year_month_day local_today() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    // `tm_year` counts from 1900 and `tm_mon` from 0, so 124, 0 and 15 give 15 January 2024;
    // `tm_mday` already starts at 1.
    return std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

DefaultView default_view() { return default_view(local_today()); }

}  // namespace vellumary::app
