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

constexpr std::array<std::string_view, 8> member_names = {
    "Id", "TimestampUtc", "Provider", "DetectedLanguage", "TargetLanguage", "SourceText", "TranslatedText",
    "WasImprovement",
};

constexpr std::array<std::string HistoryEntry::*, 5> text_members = {
    &HistoryEntry::provider, &HistoryEntry::detected_language, &HistoryEntry::target_language,
    &HistoryEntry::source_text, &HistoryEntry::translated_text,
};

UtcTime to_millisecond(UtcTime time) { return chrono::floor<chrono::milliseconds>(time); }

std::expected<void, json::Error> read_member(HistoryEntry& entry, size_t field, const json::Value& value) {
    if (field == 0) {
        auto id = json::read_optional_string(value);
        if (!id) return std::unexpected(id.error());
        entry.id = id->value_or("");
    } else if (field == 1) {
        auto time = read_time(value, "an RFC 3339 timestamp");
        if (!time) return std::unexpected(time.error());
        entry.timestamp_utc = to_millisecond(*time);
    } else if (field == member_names.size() - 1) {
        auto flag = json::read_bool(value);
        if (!flag) return std::unexpected(flag.error());
        entry.was_improvement = *flag;
    } else {
        auto text = json::read_string(value);
        if (!text) return std::unexpected(text.error());
        entry.*text_members[field - 2] = std::move(*text);
    }
    return {};
}

std::expected<std::vector<HistoryEntry>, json::Error> read_records(const json::Value& root, UtcTime now) {
    std::vector<HistoryEntry> entries;
    if (root.is_null()) return entries;
    auto elements = json::read_array(root);
    if (!elements) return std::unexpected(elements.error());
    for (const json::Value& element : elements->get()) {
        if (element.object() == nullptr) return std::unexpected(json::invalid_type(element, "struct LegacyEntry"));
        HistoryEntry entry;
        entry.timestamp_utc = to_millisecond(now);
        auto done = json::read_record(element, "struct LegacyEntry", member_names,
                                      [&](size_t field, const json::Value& value) {
                                          return read_member(entry, field, value);
                                      });
        if (!done) return std::unexpected(done.error());
        // Blank ids are replaced by `normalize`, which also keeps only the first entries.
        if (entries.size() < max_entries) entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::filesystem::path> former_file(const HistoryPlaces& places) {
    if (places.former_path) return places.former_path;
    if (!places.search_former_folder) return std::nullopt;
    return paths::existing_file(paths::former_data_folder(), paths::former_history_file);
}

}  // namespace

std::expected<std::vector<HistoryEntry>, json::Error> read_legacy(std::string_view text,
                                                                  chrono::system_clock::time_point now) {
    const UtcTime import_time = chrono::time_point_cast<chrono::nanoseconds>(now);
    auto read = json::read(skip_byte_order_mark(text),
                           [&](const json::Value& root) { return read_records(root, import_time); });
    if (!read) return read;
    return normalize(std::move(*read));
}

std::optional<std::vector<HistoryEntry>> import_legacy(const HistoryStore& store) {
    const auto path = former_file(store.places());
    if (!path) return std::nullopt;
    auto content = store.seams().calls->read_file(*path);
    if (!content) {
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
