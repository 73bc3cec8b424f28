// Entry ids (version-4 UUIDs in their 36-character lower-case form) and the clean-up of every
// loaded or imported list: at most 200 entries, each with an id of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/history/history_entry.h"

namespace vellumary::history {

// Fills the bytes from the system's random source; false when it could not.
using RandomFill = std::function<bool(std::span<uint8_t>)>;

[[nodiscard]] bool system_random(std::span<uint8_t> bytes);

// A new id from the random source; when that fails, from the clock's nanoseconds since 1970 and a
// process-wide counter of such fallbacks.
[[nodiscard]] std::string new_id();
[[nodiscard]] std::string new_id(const RandomFill& fill, std::chrono::system_clock::time_point now);

// The 16 bytes as an id, with the version and variant bits set.
[[nodiscard]] std::string id_text(std::array<uint8_t, 16> bytes);

// Keeps the first 200 entries; an entry whose id is blank or repeats an earlier one gets a new id.
[[nodiscard]] std::vector<HistoryEntry> normalize(std::vector<HistoryEntry> entries);

}  // namespace vellumary::history
