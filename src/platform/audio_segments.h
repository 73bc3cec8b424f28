// The read-aloud text cut into segments that a text-to-speech service accepts: at most 4096
// characters each, cut at sentence ends where possible, each trimmed and never blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::audio {

// Characters (Unicode scalar values) in one segment at most.
inline constexpr std::size_t SEGMENT_LIMIT = 4096;

// Appends the piece trimmed of White_Space at both ends; a blank piece is dropped.
void push_segment(std::vector<std::string>& segments, std::string_view piece);

// `text` is already trimmed. A text of at most SEGMENT_LIMIT characters is the only segment, as it
// is; a longer one is packed from its sentences, and a sentence that alone is too long is cut at
// its last white space within the limit, else after the limit's last character. Linear in the
// text's length.
[[nodiscard]] std::vector<std::string> split_for_speech(std::string_view text);

}  // namespace vellumary::audio
