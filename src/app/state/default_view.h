// The application object's view state before the settings fill it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vellumary::app {

// The members the start-up reads or fills; the application object owns the rest of its state.
struct DefaultView {
    std::size_t interface_row = 0;  // the row of "en"
    std::size_t target_row = 0;     // the row of "fr"
    std::chrono::year_month_day today;
    std::vector<std::string> result_parts;  // empty; "--script-sample" puts its sample lines here
};

[[nodiscard]] DefaultView default_view(std::chrono::year_month_day today);

// Today's date in the local time zone.
[[nodiscard]] std::chrono::year_month_day local_today();

// With the local date of now.
[[nodiscard]] DefaultView default_view();

}  // namespace vellumary::app
