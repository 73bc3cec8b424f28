// The history screen's search: one step over the entries whose texts contain the search text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/history/history_entry.h"

namespace vellumary::app {

// From `next` on, the position of the first entry whose source or translation, in Unicode lower
// case, contains `lowered_search` (lower-cased once by the caller); `next` moves past it.
[[nodiscard]] std::optional<std::size_t> history_match_step(std::span<const HistoryEntry> entries, std::size_t& next,
                                                            std::string_view lowered_search);

}  // namespace vellumary::app
