/*
 * Reads the former version's history into a normalised list. `import_legacy` locates the file and
 * reads it through the store's seams, then `read_legacy` parses it, with `read_records` handling
 * the single records. The store is only consulted, never changed: keeping and writing the result
 * is left to the caller. A faulty record rejects the whole import.
 */
#include "core/history/legacy_import.h"

#include <array>

#include "core/history/history_file.h"
#include "core/history/history_ids.h"
#include "core/history/history_store.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/unicode.h"

namespace vellumary::history {

namespace {

namespace chrono = std::chrono;

// The position is what `read_member` receives, so the order must match its indices: "Id" is 0 and
// "WasImprovement" 7. A swap would compile and put values into the wrong members.
constexpr std::array<std::string_view, 8> member_names = {
    "Id", "TimestampUtc", "Provider", "DetectedLanguage", "TargetLanguage", "SourceText", "TranslatedText",
    "WasImprovement",
};

// The former file may hold a null id, and its times are kept to the millisecond.
constexpr MemberRules legacy_rules{.null_id_is_blank = true, .time_to_milliseconds = true};

UtcTime to_millisecond(UtcTime time) { return chrono::floor<chrono::milliseconds>(time); }

std::expected<std::vector<HistoryEntry>, json::Error> read_records(const json::Value& root, UtcTime now) {
    std::vector<HistoryEntry> entries;
    if (root.is_null()) return entries;
    auto elements = json::read_array(root);
    if (!elements) return std::unexpected(elements.error());
    for (const json::Value& element : elements->get()) {
        if (element.object() == nullptr) return std::unexpected(json::invalid_type(element, "struct LegacyEntry"));
        HistoryEntry entry;
        // Set before the members are read, so a record without a time keeps the import time and
        // one with a time overwrites it. `now` is taken once per import, giving all undated
        // records the same time.
        entry.timestamp_utc = to_millisecond(now);
        auto done = json::read_record(element, "struct LegacyEntry", member_names,
                                      [&](size_t field, const json::Value& value) {
                                          return read_member(entry, field, value, legacy_rules);
                                      });
        if (!done) return std::unexpected(done.error());
        // Blank ids are replaced by `normalize`, which also keeps only the first entries.
        if (entries.size() < max_entries) entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::filesystem::path> former_file(const HistoryPlaces& places) {
    // A given path wins without a check that it exists; a missing file shows up later as
    // `NotFound` when it is read.
    if (places.former_path) return places.former_path;
    if (!places.search_former_folder) return std::nullopt;
    return paths::existing_file(paths::former_data_folder(), paths::former_history_file);
}

}  // namespace

std::expected<std::vector<HistoryEntry>, json::Error> read_legacy(std::string_view text,
                                                                  chrono::system_clock::time_point now) {
    // The system clock's tick may differ from the nanoseconds of `UtcTime`, hence the explicit
    // cast.
    const UtcTime import_time = chrono::time_point_cast<chrono::nanoseconds>(now);
    auto read = json::read(skip_byte_order_mark(text),
                           [&](const json::Value& root) { return read_records(root, import_time); });
    if (!read) return read;
    return normalize(std::move(*read));
}

// No value and an empty list differ: a former file holding null or an empty array yields an empty
// list, which the store writes out, while no value means nothing was imported. Only `places()` and
// `seams()` are used, which take no lock, so the store can call this while holding its mutex.
std::optional<std::vector<HistoryEntry>> import_legacy(const HistoryStore& store) {
    const auto path = former_file(store.places());
    if (!path) return std::nullopt;
    auto content = store.seams().calls->read_file(*path);
    if (!content) {
        // A missing former file is an ordinary case and passes without a warning.
        if (content.error().kind != IoErrorKind::NotFound) {
            log::warn(log_target, "history of 1.15 not readable ({}), not imported", content.error().text);
        }
        return std::nullopt;
    }
    auto entries = read_legacy(*content, store.seams().now());
    if (!entries) {
        log::warn(log_target, "history of 1.15 unparsable ({}), not imported", entries.error().text());
        return std::nullopt;
    }
    return std::move(*entries);
}

}  // namespace vellumary::history
