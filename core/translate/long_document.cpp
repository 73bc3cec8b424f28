/*
 * Measures a text in one walk over its code points, then judges from those figures whether it is
 * long. The Measures from measure feed decide, and their weight is what call_count expects beside
 * the same text.
 */
#include "core/translate/long_document.h"

#include <limits>

#include "core/translate/chunker.h"
#include "core/translate/utf8_walk.h"

namespace vellumary::long_document {

namespace {

constexpr char32_t first_astral = 0x10000;

}  // namespace

Measures measure(std::string_view text) {
    Measures measures;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto step = utf8_walk::at(text, at);
        at += step.length;
        // UTF-16 needs a surrogate pair from U+10000 on, hence two units.
        measures.characters += step.code_point >= first_astral ? 2 : 1;
        measures.weight += chunker::weight(step.code_point);
        const bool space = utf8_walk::is_white_space(step.code_point);
        if (!space && !in_word) ++measures.words;
        in_word = !space;
    }
    measures.estimated_pages = estimated_pages(measures.characters);
    return measures;
}

uint32_t estimated_pages(uint64_t characters) {
    // 3000 units give 1 page, 3001 give 2 and 0 give 0.
    const uint64_t pages = characters / units_per_page + (characters % units_per_page != 0 ? 1 : 0);
    constexpr uint64_t most = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(pages < most ? pages : most);
}

uint64_t call_count(std::string_view text, uint64_t weight, std::string_view provider_id) {
    // The chunker keeps such a text whole; no need to cut it to count one part.
    if (weight <= chunker::single_part_limit) return 1;
    return chunker::split(text, chunker::budget_for(provider_id)).size();
}

Decision decide(const Measures& measures, std::optional<uint32_t> document_pages, bool after_reading) {
    // A weight of exactly 6000 is not heavy yet, while 3 known pages already suffice.
    const bool heavy = measures.weight > weight_limit;
    if (document_pages) {
        return {heavy || *document_pages >= page_limit, *document_pages,
                after_reading ? "LongDocumentPromptAfterReading" : "LongDocumentPrompt"};
    }
    // An estimated page count is reported but does not make a text long.
    return {heavy, measures.estimated_pages, "LongDocumentPromptEstimated"};
}

}  // namespace vellumary::long_document
