/*
 * Turns the list of entries into the JSON text of the history file and back. Reading runs from
 * `read_history` through `read_list` and `read_entry` to `read_member`; the first error ends the
 * run and travels up unchanged, so a caller gets a complete list or none. `read_member` works by
 * member index alone, which lets the legacy import use it with its own names and rules. Writing
 * builds the whole text in memory first and then replaces the file in one call.
 */
#include "core/history/history_file.h"

#include <array>

namespace vellumary::history {

namespace {

// The process-wide sequence of this writer's temporary file names.
files::SequenceCounter temporary_counter{0};

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The members in file order.
constexpr std::array<std::string_view, 8> member_names = {
    "id", "timestamp_utc", "provider", "detected_language", "target_language", "source_text", "translated_text",
    "was_improvement",
};

// The text members, in member order from index 2.
constexpr std::array<std::string HistoryEntry::*, 5> text_members = {
    &HistoryEntry::provider, &HistoryEntry::detected_language, &HistoryEntry::target_language,
    &HistoryEntry::source_text, &HistoryEntry::translated_text,
};

// A member absent from the object keeps the default of `HistoryEntry`, such as an empty text or
// false. The callback fills a local entry that is returned only after the whole record was
// accepted.
std::expected<HistoryEntry, json::Error> read_entry(const json::Value& value) {
    // Entries are objects; the array form of a record is not a history entry.
    if (value.object() == nullptr) return std::unexpected(json::invalid_type(value, "struct HistoryEntry"));
    HistoryEntry entry;
    auto done = json::read_record(value, "struct HistoryEntry", member_names,
                                  [&](size_t field, const json::Value& member) { return read_member(entry, field, member, {}); });
    if (!done) return std::unexpected(done.error());
    return entry;
}

std::expected<std::vector<HistoryEntry>, json::Error> read_list(const json::Value& root) {
    std::vector<HistoryEntry> entries;
    if (root.is_null()) return entries;
    auto elements = json::read_array(root);
    if (!elements) return std::unexpected(elements.error());
    for (const json::Value& element : elements->get()) {
        auto entry = read_entry(element);
        if (!entry) return std::unexpected(entry.error());
        // The limit is tested after parsing: with 200 entries held, element 201 is still read, and
        // an error in it rejects the list.
        if (entries.size() < max_entries) entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace

// The result is a view into the caller's buffer and must not outlive it. One mark at most is
// removed; a second would stay in the text.
std::string_view skip_byte_order_mark(std::string_view text) {
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    return text;
}

std::expected<UtcTime, json::Error> read_time(const json::Value& value, std::string_view expected) {
    const std::string* text = value.string();
    if (text == nullptr) return std::unexpected(json::invalid_type(value, "a string"));
    auto time = time_text::read_utc(*text);
    if (!time) return std::unexpected(json::invalid_value(value, expected));
    return *time;
}

std::expected<void, json::Error> read_member(HistoryEntry& entry, size_t field, const json::Value& value,
                                             MemberRules rules) {
    // 5 text members + 2 = 7, the last of the eight indices. Fields 2 to 6 therefore fall through
    // to the text branch, and a new text member moves the flag by itself.
    static constexpr size_t flag_field = text_members.size() + 2;
    if (field == 0) {
        if (rules.null_id_is_blank) {
            auto id = json::read_optional_string(value);
            if (!id) return std::unexpected(id.error());
            entry.id = id->value_or("");
        } else {
            auto id = json::read_string(value);
            if (!id) return std::unexpected(id.error());
            entry.id = std::move(*id);
        }
    } else if (field == 1) {
        auto time = read_time(value, "an RFC 3339 timestamp");
        if (!time) return std::unexpected(time.error());
        entry.timestamp_utc = *time;
        // `floor` rounds towards the past on both sides of 1970: 0.4 ms before the epoch becomes
        // -1 ms, where a plain duration cast would give 0.
        if (rules.time_to_milliseconds) entry.timestamp_utc = std::chrono::floor<std::chrono::milliseconds>(*time);
    } else if (field == flag_field) {
        auto flag = json::read_bool(value);
        if (!flag) return std::unexpected(flag.error());
        entry.was_improvement = *flag;
    } else {
        auto text = json::read_string(value);
        if (!text) return std::unexpected(text.error());
        // Field 2 maps to `text_members[0]`, the provider, and field 6 to `text_members[4]`, the
        // translation. There is no bounds check, so `field` must stay below 8.
        entry.*text_members[field - 2] = std::move(*text);
    }
    return {};
}

std::string serialize(const std::vector<HistoryEntry>& entries) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_array();
    for (const HistoryEntry& entry : entries) {
        writer.begin_object();
        writer.key(member_names[0]).string(entry.id);
        writer.key(member_names[1]).string(time_text::write_utc(entry.timestamp_utc));
        // Names and members are paired by position, the names shifted by two for the id and time.
        // Both tables must be reordered together, or texts are stored under the wrong names.
        for (size_t index = 0; index < text_members.size(); ++index) {
            writer.key(member_names[index + 2]).string(entry.*text_members[index]);
        }
        writer.key(member_names.back()).boolean(entry.was_improvement);
        writer.end_object();
    }
    writer.end_array();
    return std::move(writer).take();
}

std::expected<std::vector<HistoryEntry>, json::Error> read_history(std::string_view text) {
    return json::read(skip_byte_order_mark(text), read_list);
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, const std::vector<HistoryEntry>& entries,
                                        files::FileSystemCalls& calls) {
    // The serialised string is a temporary that lives until the end of this full expression, so
    // the view stays valid throughout the call.
    return files::replace_file(path, std::string_view(serialize(entries)), temporary_counter, calls);
}

}  // namespace vellumary::history
