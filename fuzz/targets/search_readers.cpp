// Readers of search texts typed by the user: the palette's and the pickers' queries.
#include <algorithm>
#include <string>

#include "core/base/unicode.h"
#include "core/picker/normalize.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

void palette_query(Bytes bytes) {
    const std::string_view query = text_of(bytes);
    const std::string folded = picker::normalize(query);
    if (unicode::is_valid_utf8(query)) {
        require(unicode::is_valid_utf8(folded), "folding made ill-formed UTF-8");
        require(picker::normalize(folded) == folded, "folding a folded text changed it");
    }
    if (std::ranges::all_of(query, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        require(folded.size() == query.size(), "folding ASCII changed its length");
    }
    const char* previous_end = query.data();
    for (const std::string_view word : picker::query_words(query)) {
        require(!word.empty(), "an empty query word");
        require(word.data() >= previous_end && word.data() + word.size() <= query.data() + query.size(),
                "a query word outside the query or out of order");
        require(unicode::trim(word).size() == word.size(), "a query word with white space at an end");
        previous_end = word.data() + word.size();
    }
}

}  // namespace vellumary::fuzz
