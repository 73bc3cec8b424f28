// The file name proposed when a translation is saved: the source document's stem with the
// language added, or a name made of the language and the local time.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::namer {

// The longest name proposed, in bytes (the usual limit of one path component).
inline constexpr size_t max_name_bytes = 255;
// The longest language part kept, in bytes, so that a stem always has room.
inline constexpr size_t max_language_bytes = 100;

// The text without '<', '>', ':', '"', '/', '\', '|', '?', '*', C0 and C1 controls and DEL.
// Ill-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::string clean_file_name(std::string_view text);

// "{stem}.{language}{extension}" (the source's own extension for plain-text kinds, else ".txt"),
// or "translation-{language}-{%Y%m%d-%H%M}.txt" when the source gives no stem. Never a path:
// the result holds no separator and is neither "." nor "..".
[[nodiscard]] std::string proposed_name(std::string_view language, std::optional<std::string_view> source_name,
                                        const std::tm& local_time);

}  // namespace vellumary::namer
