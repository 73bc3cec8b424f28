#include "src/app/requests/history_search.h"

#include <emmintrin.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "core/translate/lang.h"

namespace vellumary::app {

namespace {

constexpr std::size_t block = 16;

std::optional<std::string> folding_of(std::string_view text) {
    std::string lowered = lang::to_lower(text);
    if (lowered == text) return std::nullopt;
    return lowered;
}

FoldedHistoryTexts fold(const HistoryEntry& entry) {
    return {entry.id, folding_of(entry.source_text), folding_of(entry.translated_text)};
}

bool in_step(std::span<const HistoryEntry> entries, std::span<const FoldedHistoryTexts> folded) {
    if (entries.size() != folded.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id.empty() || entries[i].id != folded[i].id) return false;
    }
    return true;
}

// Whether the needle occurs in the text. Sixteen places at a time are tested for the needle's
// first and last byte at once; only where both agree are the bytes between compared. A search
// over every history text at each key must run at the speed of memory, which the library's find
// (stopping at each first byte) does not reach on prose.
bool contains(std::string_view text, std::string_view needle) {
    const std::size_t n = needle.size();
    if (n <= 1 || text.size() < n + block) return text.find(needle) != std::string_view::npos;
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    const char* data = text.data();
    const std::size_t places = text.size() - n + 1;  // where the needle could start
    std::size_t at = 0;
    for (; at + block <= places; at += block) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1));
        auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
        for (; hits != 0; hits &= hits - 1) {
            const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(hits));
            if (std::memcmp(data + place + 1, needle.data() + 1, n - 2) == 0) return true;
        }
    }
    return text.substr(at).find(needle) != std::string_view::npos;
}

bool contains_lowered(std::string_view text, const std::optional<std::string>& folded, std::string_view lowered_search) {
    return contains(folded ? std::string_view(*folded) : text, lowered_search);
}

}  // namespace

void fold_history(std::span<const HistoryEntry> entries, std::vector<FoldedHistoryTexts>& folded) {
    if (in_step(entries, folded)) return;
    std::unordered_map<std::string, std::size_t> known;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (!folded[i].id.empty()) known.emplace(folded[i].id, i);
    }
    std::vector<FoldedHistoryTexts> next;
    next.reserve(entries.size());
    for (const HistoryEntry& entry : entries) {
        const auto found = entry.id.empty() ? known.end() : known.find(entry.id);
        if (found == known.end()) {
            next.push_back(fold(entry));
            continue;
        }
        next.push_back(std::move(folded[found->second]));
        known.erase(found);  // a second entry with the same id is folded on its own
    }
    folded = std::move(next);
}

std::optional<std::size_t> history_match_step(std::span<const HistoryEntry> entries, std::span<const FoldedHistoryTexts> folded,
                                              std::size_t& next, std::string_view lowered_search) {
    while (next < entries.size() && next < folded.size()) {
        const std::size_t position = next++;
        const HistoryEntry& entry = entries[position];
        const FoldedHistoryTexts& texts = folded[position];
        if (contains_lowered(entry.source_text, texts.source, lowered_search) ||
            contains_lowered(entry.translated_text, texts.translated, lowered_search)) {
            return position;
        }
    }
    return std::nullopt;
}

}  // namespace vellumary::app
