#include "src/app/requests/history_search.h"

#include "core/translate/lang.h"

namespace vellumary::app {

namespace {

bool contains_lowered(std::string_view text, std::string_view lowered_search) {
    return lang::to_lower(text).find(lowered_search) != std::string::npos;
}

}  // namespace

std::optional<std::size_t> history_match_step(std::span<const HistoryEntry> entries, std::size_t& next,
                                              std::string_view lowered_search) {
    while (next < entries.size()) {
        const std::size_t position = next++;
        const HistoryEntry& entry = entries[position];
        if (contains_lowered(entry.source_text, lowered_search) ||
            contains_lowered(entry.translated_text, lowered_search)) {
            return position;
        }
    }
    return std::nullopt;
}

}  // namespace vellumary::app
