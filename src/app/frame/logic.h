// The text rules of the per-frame logic: when the typing timer may send the source pane's text,
// and the word count that the timer and a finished answer's figures share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::app {

// The typing timer sends at most this many characters (Unicode scalar values, after trimming).
inline constexpr uint64_t typing_character_limit = 2000;
// ... and at least this many words.
inline constexpr uint64_t typing_word_minimum = 3;

// Maximal runs of characters outside the Unicode White_Space set.
[[nodiscard]] uint64_t word_count(std::string_view text);

// Whether the source, trimmed of White_Space at both ends, is short enough, has words enough and
// differs byte for byte from the source of the last started text job.
[[nodiscard]] bool typing_text_qualifies(std::string_view source, const std::optional<std::string>& last_job_source);

}  // namespace vellumary::app
