// Cutting a long text into parts for one provider call each, at the strongest break in reach:
// paragraph, line, sentence, space, and only as a last resort inside a word. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary {

struct DocumentPart {
    std::string text;
    std::string separator;  // the white space that followed the part in the source

    friend bool operator==(const DocumentPart&, const DocumentPart&) = default;
};

namespace chunker {

// A text of at most this weight is never split.
inline constexpr uint64_t single_part_limit = 6000;
inline constexpr uint64_t budget_local = 2000;
inline constexpr uint64_t budget_default = 4000;

// 3 for a CJK or Hangul character, 2 for another character above U+FFFF, 1 for any other.
[[nodiscard]] uint64_t weight(char32_t code_point);
[[nodiscard]] uint64_t weight(std::string_view text);

// 2000 for the local Ollama provider ("ollama", ASCII case ignored), 4000 for every other.
[[nodiscard]] uint64_t budget_for(std::string_view provider_id);

// One or more parts; a split text loses its leading and trailing white space, and its parts'
// texts with their separators give back the rest.
[[nodiscard]] std::vector<DocumentPart> split(std::string_view text, uint64_t budget);

}  // namespace chunker

}  // namespace vellumary
