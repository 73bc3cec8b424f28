// One record of the translation history.
#pragma once

#include "core/base/time_text.h"

#include <string>

namespace vellumary {

struct HistoryEntry {
    std::string id;  // version-4 UUID, 36 lower-case characters with hyphens
    UtcTime timestamp_utc{};
    std::string provider;
    std::string detected_language;
    std::string target_language;
    std::string source_text;
    std::string translated_text;
    bool was_improvement = false;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The shared store of the history; the engine only hands it on to its storage jobs.
class HistoryStore;

}  // namespace vellumary
