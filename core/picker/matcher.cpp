/*
 * Filters picker rows by plain substring search. Query words and each row's text go through the
 * same folding, so both sides can be compared byte for byte. Rows that pass are grouped by their
 * flag, not by how well they match.
 */
#include "core/picker/matcher.h"

#include <string>

#include "core/picker/normalize.h"

namespace vellumary::picker {

namespace {

std::vector<std::string> folded_words(std::string_view query) {
    std::vector<std::string> words;
    for (const std::string_view word : query_words(query)) words.push_back(normalize(word));
    return words;
}

bool holds_every(const PickerCandidate& candidate, std::span<const std::string> words) {
    if (words.empty()) return true;
    std::string joined;
    joined.reserve(candidate.label.size() + 1 + candidate.detail.size());
    // The space keeps a word from matching across the two fields: label "gpt" with detail "4o" is
    // not found by "gpt4".
    joined.append(candidate.label).append(" ").append(candidate.detail);
    const std::string haystack = normalize(joined);
    for (const std::string& word : words) {
        if (haystack.find(word) == std::string::npos) return false;
    }
    return true;
}

}  // namespace

bool matches(const PickerCandidate& candidate, std::string_view query) { return holds_every(candidate, folded_words(query)); }

std::vector<std::size_t> filter_and_rank(std::span<const PickerCandidate> candidates, std::string_view query) {
    // Folded once for all rows: a pasted megabyte must not be folded again for each of them.
    const std::vector<std::string> words = folded_words(query);
    std::vector<std::size_t> flagged;
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!holds_every(candidates[i], words)) continue;
        (candidates[i].flagged ? flagged : others).push_back(i);
    }
    // With rows 0 to 3 all matching and only row 2 flagged, the result is 2, 0, 1, 3.
    flagged.insert(flagged.end(), others.begin(), others.end());
    return flagged;
}

}  // namespace vellumary::picker
