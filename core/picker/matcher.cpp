#include "core/picker/matcher.h"

#include <string>

#include "core/picker/normalize.h"

namespace vellumary::picker {

bool matches(const PickerCandidate& candidate, std::string_view query) {
    std::string joined;
    joined.reserve(candidate.label.size() + 1 + candidate.detail.size());
    joined.append(candidate.label).append(" ").append(candidate.detail);
    const std::string haystack = normalize(joined);
    for (const std::string_view word : query_words(query)) {
        if (haystack.find(normalize(word)) == std::string::npos) return false;
    }
    return true;
}

std::vector<std::size_t> filter_and_rank(std::span<const PickerCandidate> candidates, std::string_view query) {
    std::vector<std::size_t> flagged;
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!matches(candidates[i], query)) continue;
        (candidates[i].flagged ? flagged : others).push_back(i);
    }
    flagged.insert(flagged.end(), others.begin(), others.end());
    return flagged;
}

}  // namespace vellumary::picker
