// The search of the model picker: every folded query word must occur in the folded row, and the
// row in use comes first. No scoring and no fuzzy matching.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vellumary::picker {

// One row offered to the search; the views point into the caller's rows and must not outlive them.
struct PickerCandidate {
    std::string_view key;  // identifies the row for the caller; never searched
    std::string_view label;
    std::string_view detail;
    bool flagged = false;  // the row in use, listed first
};

// Whether every query word, folded, occurs in the folded label, a space and the detail. Stops at
// the first word that does not occur; a query without words matches.
[[nodiscard]] bool matches(const PickerCandidate& candidate, std::string_view query);

// The positions of the matching candidates: flagged ones first, input order within each group.
[[nodiscard]] std::vector<std::size_t> filter_and_rank(std::span<const PickerCandidate> candidates,
                                                       std::string_view query);

}  // namespace vellumary::picker
