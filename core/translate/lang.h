// Language codes and the letter-case rules the prompts, the cache key and the echo test share:
// ASCII comparisons for codes, full Unicode lower-casing where a rule asks for it.
#pragma once

#include <string>
#include <string_view>

namespace vellumary::lang {

// The code up to its first "_" or "-", trimmed; empty when the code starts with one.
[[nodiscard]] std::string_view primary_subtag(std::string_view code);

[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Full Unicode lower-casing (root locale), so "İ" becomes two code points.
[[nodiscard]] std::string to_lower(std::string_view text);

}  // namespace vellumary::lang
