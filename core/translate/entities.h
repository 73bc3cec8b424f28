// The character-reference decoder of text taken from markup: the named references of HTML 4.01
// plus "apos", and decimal or hexadecimal numeric references. Shared by request preparation and
// the document readers; never fails, and a malformed reference stays as written.
#pragma once

#include <string>
#include <string_view>

namespace vellumary::sanitize {

// One pass from left to right; a decoded "&amp;lt;" gives "&lt;", not "<".
[[nodiscard]] std::string decode_entities(std::string_view text);

// The character of a named reference (case-sensitive), or 0 for a name not in the table.
[[nodiscard]] char32_t entity_character(std::string_view name);

}  // namespace vellumary::sanitize
