// The text rules that prepare a source text: its length in UTF-16 units, markup detection and
// stripping, line-end normalisation. Pure; the character-reference decoder is in entities.h.
#pragma once

#include "core/translate/entities.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::sanitize {

// One unit per character of the Basic Multilingual Plane, two for one above it.
[[nodiscard]] uint64_t utf16_length(std::string_view text);

// True when some '<' has a later '>' that is not right behind it ("<>" is passed over).
[[nodiscard]] bool has_markup(std::string_view text);

// Drops tags, comments, declarations and the content of script and style; keeps the content of
// title and textarea as written. An unclosed construct drops the rest of the text from its '<'.
[[nodiscard]] std::string strip_markup(std::string_view text);

// The tag name at `at`: ASCII letters, digits, '-', ':' and '_', lowered; possibly empty.
[[nodiscard]] std::string read_tag_name(std::string_view text, std::size_t at);

// The first '>' at or after `from` outside a quoted value; npos when there is none.
[[nodiscard]] std::size_t find_tag_end(std::string_view text, std::size_t from);

struct EndTag {
    std::size_t start;  // its "</"
    std::size_t end;    // just after its '>', or the end of the text when it has none
};

// The first "</name" at or after `from` (ASCII case ignored) followed by '>', '/' or white space.
[[nodiscard]] std::optional<EndTag> find_end_tag(std::string_view text, std::size_t from, std::string_view name);

// CR LF and a lone CR become LF.
[[nodiscard]] std::string normalize_newlines(std::string_view text);

// The source text as a request sends it: a blank text unchanged; else stripped and decoded
// when `strip` is on and it holds markup, then trimmed of white space at both ends.
[[nodiscard]] std::string prepared_text(std::string_view text, bool strip);

}  // namespace vellumary::sanitize
