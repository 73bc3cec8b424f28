/*
 * Writes counts, dollar amounts and dates as text in the current language. The separators come
 * from two lists of language codes, and a code in neither list gets comma and point. Amounts are
 * rounded in integer arithmetic, so no floating-point error enters, and date words come from the
 * translated texts.
 */
#include "core/i18n/formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/i18n/i18n.h"
#include "core/base/unicode.h"

namespace vellumary::i18n {

namespace {

// Keeps a grouped number from being wrapped across two lines.
constexpr char32_t no_break_space = U'\u00A0';

constexpr std::array<std::string_view, 11> dot_comma_codes{"de", "es", "it", "pt", "nl", "da",
                                                          "id", "tr", "ro", "el", "vi"};
constexpr std::array<std::string_view, 9> space_comma_codes{"fr", "ru", "uk", "pl", "cs",
                                                           "sv", "fi", "no", "hu"};

// Amounts from here on are shown in cents: the first one that rounds to a whole dollar.
constexpr uint64_t first_cent_amount = 999'950;
// 100 millionths are 0.0001 dollars, the smallest step that four decimals can show.
constexpr uint64_t smallest_shown_amount = 100;

// Digits come out lowest first and are reversed at the end. The do-while makes zero give "0"
// rather than an empty text.
std::string decimal_digits(unsigned __int128 count) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(count % 10)));
        count /= 10;
    } while (count != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace

NumberSeparators number_separators_of(uint8_t language) {
    // An index past the table is clamped to the last row instead of reading out of bounds.
    const auto code = LANGUAGE_ROWS[std::min(language, last_index)].code;
    if (std::ranges::find(dot_comma_codes, code) != dot_comma_codes.end()) return {U'.', U','};
    if (std::ranges::find(space_comma_codes, code) != space_comma_codes.end()) return {no_break_space, U','};
    return {U',', U'.'};
}

NumberSeparators number_separators() { return number_separators_of(current_language()); }

std::string group_thousands(unsigned __int128 count, char32_t separator) {
    const auto digits = decimal_digits(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where a multiple of three digits remains: in "1234567" at i = 1 (six
        // left) and i = 4 (three left).
        if (i != 0 && (digits.size() - i) % 3 == 0) unicode::append_utf8(out, separator);
        out.push_back(digits[i]);
    }
    return out;
}

std::string format_usd_micros(uint64_t micros) {
    const auto separators = number_separators();
    std::string number;
    if (micros == 0) {
        number = "0";
        unicode::append_utf8(number, separators.decimal);
        number += "00";
    } else if (micros < smallest_shown_amount) {
        number = "< 0";
        unicode::append_utf8(number, separators.decimal);
        number += "0001";
    } else if (micros < first_cent_amount) {
        number = "0";
        unicode::append_utf8(number, separators.decimal);
        // 999,949 gives 999,999 / 100 = 9999, hence "0.9999"; one micro more would give 10000 and
        // overflow the four places, so the branch ends there.
        number += fmt::format("{:04}", (micros + 50) / 100);
    } else {
        // Widened before adding, as the half cent could wrap an amount near the 64-bit limit.
        // 1,234,567,890 becomes 1,234,572,890, which gives 1234 dollars and 57 cents.
        const unsigned __int128 rounded = static_cast<unsigned __int128>(micros) + 5'000;
        number = group_thousands(rounded / 1'000'000, separators.thousands);
        unicode::append_utf8(number, separators.decimal);
        number += fmt::format("{:02}", static_cast<unsigned>((rounded / 10'000) % 100));
    }
    return number + " USD";
}

// Takes the month's piece from a list separated by "|", counting from 1. If the list is too short,
// the name stays empty.
std::string format_date(std::chrono::year_month_day date) {
    const auto months = tr("UsageMonths");
    std::string_view month_name;
    std::string_view rest = months;
    const auto wanted = static_cast<unsigned>(date.month());
    for (unsigned piece = 1;; ++piece) {
        const auto bar = rest.find('|');
        if (piece == wanted) {
            month_name = rest.substr(0, bar);
            break;
        }
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    const auto day = std::to_string(static_cast<unsigned>(date.day()));
    const auto year = std::to_string(static_cast<int>(date.year()));
    // The arguments are {0} day, {1} month name and {2} year, so each language's text sets its own
    // order.
    return tr_args("UsageDate", {day, month_name, year});
}

}  // namespace vellumary::i18n
