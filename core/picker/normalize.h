// Folding of search texts for the pickers and the command palette: lower case without accents,
// so that a query word is found as a plain substring of the folded text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumary::picker {

// Each character lower-cased by the full Unicode mapping, one character at a time without
// context (capital sigma is always σ, İ becomes "i" and U+0307), then the 59 accented letters of
// the folding table replaced; every other character, and every ill-formed byte, is kept.
[[nodiscard]] std::string normalize(std::string_view text);

// The pieces of the query between White_Space characters, in order, without empty ones. The
// views point into the query; the words are not folded.
[[nodiscard]] std::vector<std::string_view> query_words(std::string_view query);

}  // namespace vellumary::picker
