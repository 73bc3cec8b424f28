// The history screen's search: the entries' texts folded to lower case once per list, and one
// step over the entries whose texts contain the search text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/history/history_entry.h"
#include "src/app/state/view_state.h"

namespace vellumary::app {

// Brings `folded` in step with `entries`: an entry still in the list keeps its folding (found by
// its id), any other entry is folded now, and the foldings of entries gone are released.
void fold_history(std::span<const HistoryEntry> entries, std::vector<FoldedHistoryTexts>& folded);

// From `next` on, the position of the first entry whose source or translation, in Unicode lower
// case, contains `lowered_search` (lower-cased once by the caller); `next` moves past it.
// `folded` is in step with `entries` (`fold_history`).
[[nodiscard]] std::optional<std::size_t> history_match_step(std::span<const HistoryEntry> entries,
                                                            std::span<const FoldedHistoryTexts> folded, std::size_t& next,
                                                            std::string_view lowered_search);

}  // namespace vellumary::app
