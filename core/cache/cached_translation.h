// One finished translation kept for reuse, and its file form: a compact JSON object with the
// members in their declared order, read back strictly.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/base/time_text.h"

namespace vellumary {

struct CachedTranslation {
    uint32_t version = 1;
    std::string key;  // the request's cache key, 64 lower-case hexadecimal digits
    std::string provider;
    std::string model;
    bool was_improvement = false;
    std::string detected_language;
    std::string target_language;
    std::string translated_text;
    UtcTime created_utc{};
    std::optional<uint64_t> input_tokens;
    std::optional<uint64_t> output_tokens;
    std::optional<uint64_t> cached_input_tokens;
    bool usage_is_estimated = false;

    friend bool operator==(const CachedTranslation&, const CachedTranslation&) = default;
};

}  // namespace vellumary

namespace vellumary::cached_translation {

// The only format version written and accepted.
inline constexpr uint32_t current_version = 1;

// The compact file content: the 13 members in declared order, counts as numbers or null.
[[nodiscard]] std::string to_json(const CachedTranslation& entry);

// The record as written in `text`, or the first failure (syntax, a repeated, missing or mistyped
// member, a bad time). Unknown members are skipped; a missing version counts as 1.
[[nodiscard]] std::expected<CachedTranslation, json::Error> parse(std::string_view text);
// The same through the general strict reader alone: `parse` gives this for every text, only it
// reads an entry as `to_json` writes it without building a document (tests and fuzzing compare).
[[nodiscard]] std::expected<CachedTranslation, json::Error> parse_strictly(std::string_view text);

// The record when the file is usable for `key`: it parses, its version is current, its key is
// exactly `key` and its translation is not blank. Otherwise none.
[[nodiscard]] std::optional<CachedTranslation> read_usable(std::string_view text, std::string_view key);

}  // namespace vellumary::cached_translation
