// The Backup tab: the automatic backup of finished translations (on or off, its folder, how many
// days its daily files are kept) and the translation cache's size with the button that empties it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

inline constexpr std::uint32_t RETENTION_LOWEST = 1;
inline constexpr std::uint32_t RETENTION_HIGHEST = 365;

// The retention after a step (−1 lower, +1 raise): 0 only rises to 1, above 365 only falls to 365,
// otherwise it moves by one within 1 … 365.
[[nodiscard]] std::uint32_t stepped_retention(std::uint32_t days, std::int8_t step);

// The cache's size rounded up: tenths of a MiB from 1 MiB, else whole KiB; French ("fr…") writes
// "," with "Mo" and "Ko", any other language "." with "MB" and "KB".
[[nodiscard]] std::string cache_size_text(std::uint64_t bytes, std::string_view language_code);

// "{count} translations in cache, {size}", the count without grouping.
[[nodiscard]] std::string cache_summary(std::uint64_t entries, std::uint64_t bytes, std::string_view language_code);

// "Clear cache", queueing ClearCache, and 8 beside it the confirmation while `cleared_notice`.
void cache_clear_button(toolkit::Ui& ui, std::vector<UiMessage>& messages, bool cleared_notice);

// The backup card, then the cache card.
void backup_tab(toolkit::Ui& column, App& app, std::vector<UiMessage>& messages);

}  // namespace vellumary::prefs_view
