/*
 * Turns a cached translation into compact JSON and back, and decides whether a stored text may
 * answer a given key. The writer and both readers share one enumeration and its name table, so a
 * member has the same index in all of them. Parsing first tries a quick pass; when that refuses
 * for whatever reason, the strict reader starts again from the beginning of the text, and its
 * entry or error is the final answer. The usability check builds on this and reduces each failure
 * to no entry.
 */
#include "core/cache/cached_translation.h"

#include <array>
#include <bitset>
#include <limits>

#include <fmt/format.h>

#include "core/base/unicode.h"
#include "core/json/quick.h"

namespace vellumary::cached_translation {

namespace {

// Each value before FieldCount is the member's index in field_names and its position among the
// seen bits, so the order here and in that table must change together. FieldCount stays last and
// must not exceed 32, because read_quickly keeps its seen bits in a uint32_t.
enum Field : size_t {
    Version,
    Key,
    Provider,
    Model,
    WasImprovement,
    DetectedLanguage,
    TargetLanguage,
    TranslatedText,
    CreatedUtc,
    InputTokens,
    OutputTokens,
    CachedInputTokens,
    UsageIsEstimated,
    FieldCount,
};

constexpr std::array<std::string_view, FieldCount> field_names = {
    "version",         "key",         "provider",     "model",        "was_improvement",
    "detected_language", "target_language", "translated_text", "created_utc", "input_tokens",
    "output_tokens",   "cached_input_tokens", "usage_is_estimated",
};

// Members not listed here may be absent and then keep the defaults of CachedTranslation: version
// 1, no token counts, usage not estimated.
constexpr std::array<Field, 8> required_fields = {Key,           Provider,       Model,          WasImprovement,
                                                  DetectedLanguage, TargetLanguage, TranslatedText, CreatedUtc};

using Read = std::expected<void, json::Error>;

Read read_text(const json::Value& value, std::string& out) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(text.error());
    out = std::move(*text);
    return {};
}

Read read_flag(const json::Value& value, bool& out) {
    auto flag = json::read_bool(value);
    if (!flag) return std::unexpected(flag.error());
    out = *flag;
    return {};
}

// A null ends the same way as an absent member, with no count, whereas a written 0 is kept as a
// count of zero.
Read read_count(const json::Value& value, std::optional<uint64_t>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    auto count = json::read_u64(value);
    if (!count) return std::unexpected(count.error());
    out = *count;
    return {};
}

Read read_version(const json::Value& value, uint32_t& out) {
    auto version = json::read_u32(value);
    if (!version) return std::unexpected(version.error());
    out = *version;
    return {};
}

// Fails in two places, for a value that is not a string and for a string that read_utc refuses,
// and both name the same expected form.
Read read_time(const json::Value& value, UtcTime& out) {
    auto text = json::read_string(value, "an RFC 3339 date and time");
    if (!text) return std::unexpected(text.error());
    auto time = time_text::read_utc(*text);
    if (!time) return std::unexpected(json::invalid_value(value, "an RFC 3339 date and time"));
    out = *time;
    return {};
}

// Sends the value to the reader that fits the member's type; the first error it returns ends the
// whole strict reading.
Read read_field(size_t field, const json::Value& value, CachedTranslation& entry) {
    switch (static_cast<Field>(field)) {
        case Version: return read_version(value, entry.version);
        case Key: return read_text(value, entry.key);
        case Provider: return read_text(value, entry.provider);
        case Model: return read_text(value, entry.model);
        case WasImprovement: return read_flag(value, entry.was_improvement);
        case DetectedLanguage: return read_text(value, entry.detected_language);
        case TargetLanguage: return read_text(value, entry.target_language);
        case TranslatedText: return read_text(value, entry.translated_text);
        case CreatedUtc: return read_time(value, entry.created_utc);
        case InputTokens: return read_count(value, entry.input_tokens);
        case OutputTokens: return read_count(value, entry.output_tokens);
        case CachedInputTokens: return read_count(value, entry.cached_input_tokens);
        case UsageIsEstimated: return read_flag(value, entry.usage_is_estimated);
        case FieldCount: break;
    }
    return {};
}

// ---- The quick reading of an entry as `to_json` writes it ----

void quick_count(json::QuickReader& reader, std::optional<uint64_t>& out) {
    // The quick helpers return no error: a failure stays in the reader, and read_quickly asks for
    // it through ok().
    if (reader.take_null()) {
        out.reset();
        return;
    }
    out = reader.unsigned_integer();
}

// The text parameter is scratch space that read_quickly owns, and its content matters only until
// the time has been read from it.
void quick_time(json::QuickReader& reader, UtcTime& out, std::string& text) {
    reader.string(text);
    if (!reader.ok()) return;
    auto time = time_text::read_utc(text);
    if (!time) return reader.fail();
    out = *time;
}

void quick_field(json::QuickReader& reader, size_t field, CachedTranslation& entry, std::string& text) {
    switch (static_cast<Field>(field)) {
        case Version: {
            const uint64_t version = reader.unsigned_integer();
            // Checked before the cast, which would keep only the low 32 bits: 4294967297 would
            // become 1 and pass for the current version.
            if (version > std::numeric_limits<uint32_t>::max()) return reader.fail();
            entry.version = static_cast<uint32_t>(version);
            return;
        }
        case Key: return reader.string(entry.key);
        case Provider: return reader.string(entry.provider);
        case Model: return reader.string(entry.model);
        case WasImprovement: entry.was_improvement = reader.boolean(); return;
        case DetectedLanguage: return reader.string(entry.detected_language);
        case TargetLanguage: return reader.string(entry.target_language);
        case TranslatedText: return reader.string(entry.translated_text);
        case CreatedUtc: return quick_time(reader, entry.created_utc, text);
        case InputTokens: return quick_count(reader, entry.input_tokens);
        case OutputTokens: return quick_count(reader, entry.output_tokens);
        case CachedInputTokens: return quick_count(reader, entry.cached_input_tokens);
        case UsageIsEstimated: entry.usage_is_estimated = reader.boolean(); return;
        case FieldCount: break;
    }
    // An index that belongs to no member fails the reader, which hands the text over to the strict
    // one.
    reader.fail();
}

// None when the text holds anything the quick reader leaves to the strict one, a missing member
// included.
std::optional<CachedTranslation> read_quickly(std::string_view text) {
    json::QuickReader reader(text);
    CachedTranslation entry;
    uint32_t seen = 0;
    std::string scratch;
    reader.expect('{');
    // An empty object skips the loop and is then turned down by the check of the required members.
    if (!reader.take('}')) {
        do {
            const size_t field = reader.field(field_names, seen);
            // The index is usable only while the reader is ok, so this test has to come before
            // quick_field.
            if (!reader.ok()) return std::nullopt;
            quick_field(reader, field, entry, scratch);
        } while (reader.take(','));
        reader.expect('}');
    }
    reader.finish();
    if (!reader.ok()) return std::nullopt;
    // Bit n of seen stands for the Field with value n, so Key, which is 1, is tested with the mask
    // 2. An absent member gives none instead of an error, because parse_strictly then produces the
    // message.
    for (Field field : required_fields) {
        if ((seen & (uint32_t{1} << field)) == 0) return std::nullopt;
    }
    return entry;
}

// An absent count is written as null and not left out, so the object has the same members for
// every entry; read_count and quick_count turn the null back into no count.
void write_count(json::Writer& writer, const std::optional<uint64_t>& count) {
    if (count) {
        writer.unsigned_integer(*count);
    } else {
        writer.null();
    }
}

}  // namespace

std::string to_json(const CachedTranslation& entry) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key(field_names[Version]).unsigned_integer(entry.version);
    writer.key(field_names[Key]).string(entry.key);
    writer.key(field_names[Provider]).string(entry.provider);
    writer.key(field_names[Model]).string(entry.model);
    writer.key(field_names[WasImprovement]).boolean(entry.was_improvement);
    writer.key(field_names[DetectedLanguage]).string(entry.detected_language);
    writer.key(field_names[TargetLanguage]).string(entry.target_language);
    writer.key(field_names[TranslatedText]).string(entry.translated_text);
    writer.key(field_names[CreatedUtc]).string(time_text::write_utc(entry.created_utc));
    write_count(writer.key(field_names[InputTokens]), entry.input_tokens);
    write_count(writer.key(field_names[OutputTokens]), entry.output_tokens);
    write_count(writer.key(field_names[CachedInputTokens]), entry.cached_input_tokens);
    writer.key(field_names[UsageIsEstimated]).boolean(entry.usage_is_estimated);
    writer.end_object();
    return std::move(writer).take();
}

std::expected<CachedTranslation, json::Error> parse(std::string_view text) {
    // The strict reader only decides what the quick one leaves open; both read alike otherwise.
    if (auto quick = read_quickly(text)) return std::move(*quick);
    return parse_strictly(text);
}

std::expected<CachedTranslation, json::Error> parse_strictly(std::string_view text) {
    return json::read(text, [](const json::Value& root) -> std::expected<CachedTranslation, json::Error> {
        CachedTranslation entry;
        std::bitset<FieldCount> seen;
        auto read = json::read_record(root, "struct CachedTranslation", field_names,
                                      [&](size_t field, const json::Value& value) -> Read {
                                          seen.set(field);
                                          return read_field(field, value, entry);
                                      });
        if (!read) return std::unexpected(read.error());
        // The first absent member in the order of required_fields is the one reported: with both
        // provider and model missing, the error names provider.
        for (Field field : required_fields) {
            if (!seen.test(field)) {
                return std::unexpected(
                    json::Error{fmt::format("missing field `{}`", field_names[field]), root.last()});
            }
        }
        return entry;
    });
}

// DiskCache::look_up deletes the file when this gives none, so each further condition added here
// also discards stored entries that fail it.
std::optional<CachedTranslation> read_usable(std::string_view text, std::string_view key) {
    auto entry = parse(text);
    if (!entry) return std::nullopt;
    // A file without a version member passes the first test, since the default 1 equals
    // current_version. The key is compared with the one inside the content, so an entry stored
    // under another key's name is refused.
    if (entry->version != current_version || entry->key != key) return std::nullopt;
    // Blank follows the Unicode property: a translation made only of U+3000 spaces trims to
    // nothing and is refused, while one with ill-formed bytes is not empty, as trim leaves those
    // in place.
    if (unicode::trim(entry->translated_text).empty()) return std::nullopt;
    return std::move(*entry);
}

}  // namespace vellumary::cached_translation
