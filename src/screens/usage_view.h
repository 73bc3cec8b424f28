// What the usage screen draws inside its report area: the table of rows with its total and
// legends, the cache savings, the price notes and the empty notice; and the texts they show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/usage/report.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::usage_view {

inline constexpr float WIDE_FROM = 560;  // the narrowest report that gets columns
inline constexpr float WIDE_ROW = 26;
inline constexpr float NARROW_ROW = 40;
inline constexpr float CARD_INSET = 19;
// The day the built-in prices were read; after 180 more days they are called old.
inline constexpr CalendarDay PRICES_READ_ON{std::chrono::year(2026), std::chrono::October, std::chrono::day(12)};
inline constexpr int PRICES_OLD_AFTER_DAYS = 180;

// `loaded`: a usage snapshot has arrived, so an empty report may say so.
void panel(toolkit::Ui& ui, bool loaded, const UsageSummary& report);

// The numeric columns' widths, right to left from the cost; measured in the wide layout only.
struct ColumnWidths {
    float calls = 0;
    float input = 0;
    float output = 0;
    float cost = 0;
};
struct TableInput {
    ColumnWidths widths;
    bool wide = true;
    const UsageSummary* summary = nullptr;
    bool any_listed = false;
};
// The table in the card's inner area, from its top-left corner.
void table(toolkit::Ui& inner, const TableInput& input);

// Each column's widest text in the cells' font (regular 12.5): its heading, the rows' cells and the total's.
[[nodiscard]] ColumnWidths column_widths(toolkit::Fonts& fonts, const UsageSummary& report);

[[nodiscard]] std::string cost_cell(const UsageRow& row);
[[nodiscard]] std::string cost_text(const UsageSummary& report);
// "{shown name} · {model}", and " *" for an estimated row.
[[nodiscard]] std::string row_label(const UsageRow& row);
// row_label written over `out`, so that a frame's rows reuse one buffer.
[[nodiscard]] std::string_view row_label_into(const UsageRow& row, fmt::memory_buffer& out);
[[nodiscard]] bool any_listed(const UsageSummary& report);

// The table card's height: the rows and the total line, the card's frame and header, one line
// per legend shown.
[[nodiscard]] float table_height(const UsageSummary& report, bool wide);

// The savings card's text, or none when no row had a cache hit.
[[nodiscard]] std::optional<std::string> savings_text(const UsageSummary& report);

[[nodiscard]] std::string prices_as_of_text();
[[nodiscard]] bool prices_old(CalendarDay today);

}  // namespace vellumary::usage_view
