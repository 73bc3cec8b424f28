// The written form of the history, "history.v2.json": one compact JSON array of entries, newest
// first, and the strict reader of that form.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.h"
#include "core/history/history_entry.h"
#include "core/json/json.h"

namespace vellumary::history {

inline constexpr std::string_view log_target = "vellumary_core::history";
inline constexpr std::size_t max_entries = 200;

// A leading UTF-8 byte-order mark removed.
[[nodiscard]] std::string_view skip_byte_order_mark(std::string_view text);

// The list in the file's form: compact, members in entry order, times with milliseconds.
[[nodiscard]] std::string serialize(const std::vector<HistoryEntry>& entries);

// Reads a whole file's text (a byte-order mark is skipped); null reads as an empty list. Every
// member is optional; a repeated member, a value of the wrong type (null included) or a time that
// is not RFC 3339 fails the whole text. Entries beyond the kept number are checked, not kept.
[[nodiscard]] std::expected<std::vector<HistoryEntry>, json::Error> read_history(std::string_view text);

// Serialises the list and replaces the file with it.
[[nodiscard]] std::expected<void, IoError> write_file(const std::filesystem::path& path,
                                                      const std::vector<HistoryEntry>& entries,
                                                      files::FileSystemCalls& calls = files::real_calls());

// A JSON string holding an RFC 3339 time, converted to UTC; `expected` names it in the failure.
[[nodiscard]] std::expected<UtcTime, json::Error> read_time(const json::Value& value, std::string_view expected);

// What the two file forms read differently in an entry's members.
struct MemberRules {
    bool null_id_is_blank = false;       // an id of null reads as a blank id
    bool time_to_milliseconds = false;   // the time is cut to whole milliseconds
};

// Reads the member at `field` of the member order both forms share (id, time, provider, detected
// language, target language, source text, translation, improvement flag) into `entry`.
[[nodiscard]] std::expected<void, json::Error> read_member(HistoryEntry& entry, size_t field, const json::Value& value,
                                                           MemberRules rules);

}  // namespace vellumary::history
