// Whether a source text is long enough to ask the user before it is sent: its size in UTF-16
// units, words, weight and pages, measured in one pass, and the call count of its parts. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumary::long_document {

// Above this weight a text is long; it is also the chunker's one-part limit.
inline constexpr uint64_t weight_limit = 6000;
// A known document of this many pages is long whatever its weight.
inline constexpr uint64_t page_limit = 3;
inline constexpr uint64_t units_per_page = 3000;

struct Measures {
    uint64_t characters = 0;  // UTF-16 code units
    uint64_t words = 0;       // runs of characters that are not White_Space
    uint64_t weight = 0;      // the chunker's text weight
    uint32_t estimated_pages = 0;

    friend bool operator==(const Measures&, const Measures&) = default;
};

// One pass over the text (already trimmed by the caller).
[[nodiscard]] Measures measure(std::string_view text);

// Units divided by 3000, rounded up, saturating at the largest u32.
[[nodiscard]] uint32_t estimated_pages(uint64_t characters);

// The number of provider calls: the parts of the chunker's split with the provider's budget.
[[nodiscard]] uint64_t call_count(std::string_view text, uint64_t weight, std::string_view provider_id);

struct Decision {
    bool long_text = false;
    uint32_t pages = 0;
    std::string_view prompt_key;  // the interface text of the question
};

// `document_pages`: the page count of the imported document the text came from, when known.
[[nodiscard]] Decision decide(const Measures& measures, std::optional<uint32_t> document_pages, bool after_reading);

}  // namespace vellumary::long_document
