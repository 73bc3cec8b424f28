// Numbers, amounts and dates written with the separators and words of the current language.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vellumary::i18n {

struct NumberSeparators {
    char32_t thousands = U',';
    char32_t decimal = U'.';
};

// The separators of the calling thread's language (the language `tr` uses).
[[nodiscard]] NumberSeparators number_separators();
[[nodiscard]] NumberSeparators number_separators_of(uint8_t language);

// The decimal digits of `count` with `separator` between groups of three ("1,234,567").
[[nodiscard]] std::string group_thousands(unsigned __int128 count, char32_t separator);

// An amount in millionths of a US dollar as shown to the user: "< 0.0001 USD" below a hundred,
// four decimals below 999,950, then cents with grouped dollars ("1,234.57 USD"); halves round up.
[[nodiscard]] std::string format_usd_micros(uint64_t micros);

// The date in the words of the current language, through `UsageMonths` and `UsageDate`.
[[nodiscard]] std::string format_date(std::chrono::year_month_day date);

}  // namespace vellumary::i18n
