// Readers of search texts typed by the user: the palette's and the pickers' queries.
#include <algorithm>
#include <string>

#include <vector>

#include "core/base/unicode.h"
#include "core/picker/matcher.h"
#include "core/picker/normalize.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

// Checks two separate promises on one text: what normalize() makes of it, and how query_words()
// cuts it.
void palette_query(Bytes bytes) {
    const std::string_view query = text_of(bytes);
    const std::string folded = picker::normalize(query);
    // Ill-formed input is still folded above, but nothing is demanded of the result.
    if (unicode::is_valid_utf8(query)) {
        require(unicode::is_valid_utf8(folded), "folding made ill-formed UTF-8");
        require(picker::normalize(folded) == folded, "folding a folded text changed it");
    }
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // as ASCII.
    if (std::ranges::all_of(query, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        require(folded.size() == query.size(), "folding ASCII changed its length");
    }
    // The words must be views into the query itself, since their addresses are compared. In "ab
    // cd" the first word ends at offset 2 and the second starts at 3, so they are in order and do
    // not overlap.
    const char* previous_end = query.data();
    for (const std::string_view word : picker::query_words(query)) {
        require(!word.empty(), "an empty query word");
        require(word.data() >= previous_end && word.data() + word.size() <= query.data() + query.size(),
                "a query word outside the query or out of order");
        require(unicode::trim(word).size() == word.size(), "a query word with white space at an end");
        previous_end = word.data() + word.size();
    }
}

// The first piece is the query, then label and detail pairs; a label's first byte odd flags it.
void picker_match(Bytes bytes) {
    Pieces pieces(bytes);
    const std::string_view query = pieces.next();
    std::vector<picker::PickerCandidate> candidates;
    // An empty label ends the list, while an empty detail is kept. The label is taken in the loop
    // head, so the next() in the body yields its detail. Label "a" (0x61) is flagged, "b" (0x62)
    // is not.
    for (std::string_view label = pieces.next(); !label.empty() && candidates.size() < 64; label = pieces.next()) {
        candidates.push_back({{}, label, pieces.next(), (static_cast<unsigned char>(label.front()) & 1) != 0});
    }
    const std::vector<std::size_t> order = picker::filter_and_rank(candidates, query);
    std::vector<bool> seen(candidates.size(), false);
    bool unflagged_reached = false;
    std::size_t previous = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        // The range is tested first, so seen is not read out of bounds.
        require(i < candidates.size() && !seen[i], "a position out of range or given twice");
        seen[i] = true;
        require(picker::matches(candidates[i], query), "a position given for a row that does not match");
        const bool flagged = candidates[i].flagged;
        require(!(flagged && unflagged_reached), "a flagged row after an unflagged one");
        // Positions must rise only within a group. With rows 1 and 3 flagged, the order 1, 3, 0, 2
        // is right: the step from 3 to 0 is where the group changes.
        if (k > 0 && flagged == candidates[order[k - 1]].flagged) require(i > previous, "the input order lost within a group");
        unflagged_reached = unflagged_reached || !flagged;
        previous = i;
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Together with the loop above this makes the order hold exactly the matching rows, each
        // once.
        require(seen[i] || !picker::matches(candidates[i], query), "a matching row left out");
        require(picker::matches(candidates[i], {}), "a query without words did not match");
        // Folding goes character by character, so a well-formed label finds itself.
        if (unicode::is_valid_utf8(candidates[i].label)) {
            require(picker::matches(candidates[i], candidates[i].label), "a label did not find itself");
        }
    }
}

}  // namespace vellumary::fuzz
