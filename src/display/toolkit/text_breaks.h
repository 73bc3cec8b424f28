// Word and line breaks as ICU's break iterators find them: words of scripts written without
// spaces (Thai, Lao, Khmer, Myanmar, Chinese and Japanese) from its dictionaries, rows broken by
// the Unicode line breaking rules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::toolkit {

// The byte offsets inside the text (its start and end left out) where a row may break, in order.
[[nodiscard]] std::vector<std::uint32_t> line_break_offsets(std::string_view text);

// Where the word before byte `at` begins (0 when none), and where the next word after it begins
// (the text's size when none). A word is any stretch between word breaks that is not white space.
[[nodiscard]] std::size_t previous_word_start(std::string_view text, std::size_t at);
[[nodiscard]] std::size_t next_word_start(std::string_view text, std::size_t at);

// The byte range of the word (letters, digits, ideographs) holding the character at byte `at`,
// or else ending at `at`; none when neither is a word.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> word_at(std::string_view text, std::size_t at);

}  // namespace vellumary::toolkit
