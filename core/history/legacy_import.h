// The carry-over of the former major version's "history.json" (PascalCase members) into the
// history; the former file is only ever read.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/history/history_entry.h"
#include "core/json/json.h"

namespace vellumary {
class HistoryStore;
}

namespace vellumary::history {

// Reads the former file's text; `now` stands for a missing time. The list is normalised.
[[nodiscard]] std::expected<std::vector<HistoryEntry>, json::Error> read_legacy(
    std::string_view text, std::chrono::system_clock::time_point now);

// The former history of the store's places, or none when there is none to carry over.
[[nodiscard]] std::optional<std::vector<HistoryEntry>> import_legacy(const HistoryStore& store);

}  // namespace vellumary::history
