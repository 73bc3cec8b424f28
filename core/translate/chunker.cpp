/*
 * Cuts a long text into parts that keep to a weight budget, each paired with the white space that
 * followed it. split trims the text and calls find_part from one start to the next; each call
 * scans ahead, remembers the latest cut of each kind and, once the budget is passed, takes the
 * best kind. Parts and their white space joined in order give the trimmed text back.
 */
#include "core/translate/chunker.h"

#include "core/translate/lang.h"
#include "core/translate/utf8_walk.h"
#include "core/base/unicode.h"

#include <array>
#include <optional>

namespace vellumary::chunker {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// CJK and Hangul blocks, which cost a model about three tokens a character.
constexpr std::array<Range, 6> heavy_ranges{{
    {0x1100, 0x11FF},
    {0x2E80, 0x9FFF},
    {0xAC00, 0xD7AF},
    {0xF900, 0xFAFF},
    {0xFF66, 0xFFDC},
    {0x20000, 0x3FFFF},
}};

[[nodiscard]] bool is_full_width_stop(char32_t c) { return c == 0x3002 || c == 0xFF1F || c == 0xFF01; }

[[nodiscard]] bool ends_sentence(char32_t c) {
    return c == '.' || c == '!' || c == '?' || c == 0x2026 || is_full_width_stop(c);
}

// The bytes from `start` to `end` separate two parts; both are equal when the cut falls directly
// between two characters.
struct Cut {
    std::size_t start;
    std::size_t end;
};

// The latest candidate of each kind within the part being scanned.
struct Candidates {
    std::optional<Cut> paragraph;
    std::optional<Cut> line;
    std::optional<Cut> sentence;
    std::optional<Cut> space;

    // Kind beats position: an early paragraph break wins over a later space, even if the part ends
    // up far below the budget.
    [[nodiscard]] std::optional<Cut> best() const {
        if (paragraph) return paragraph;
        if (line) return line;
        if (sentence) return sentence;
        return space;
    }
};

struct Run {
    std::size_t end;
    uint64_t length;  // characters, each counted 1
    std::size_t line_feeds;
};

[[nodiscard]] Run white_space_run(std::string_view text, std::size_t at, std::size_t end) {
    Run run{at, 0, 0};
    while (run.end < end) {
        const auto step = utf8_walk::at(text, run.end);
        if (!utf8_walk::is_white_space(step.code_point)) break;
        if (step.code_point == '\n') ++run.line_feeds;
        run.length += step.code_point > 0xFFFF ? 2 : 1;
        run.end += step.length;
    }
    return run;
}

struct Found {
    DocumentPart part;
    std::size_t next;  // where the next part begins
    bool last;
};

// One part beginning at `start`, a non-white-space character before `end`.
[[nodiscard]] Found find_part(std::string_view text, std::size_t start, std::size_t end, uint64_t budget) {
    // With budget 5, "ab cd ef" reaches weight 5 after "cd"; the next space is recorded, takes the
    // weight to 6 and ends the scan. The part is "ab cd" and the next one starts at "ef".
    Candidates candidates;
    uint64_t weight_so_far = 0;
    std::size_t p = start;
    while (p < end) {
        const auto step = utf8_walk::at(text, p);
        if (utf8_walk::is_white_space(step.code_point)) {
            const Run run = white_space_run(text, p, end);
            const Cut cut{p, run.end};
            candidates.space = cut;
            if (run.line_feeds >= 1) candidates.line = cut;
            if (run.line_feeds >= 2) candidates.paragraph = cut;
            // Looks back one character, which must belong to this part, hence p > start.
            if (p > start && ends_sentence(utf8_walk::before(text, p).code_point)) candidates.sentence = cut;
            weight_so_far += run.length;
            p = run.end;
            // Checked after the run is recorded: the text before it still fits, so this run is a
            // valid place to cut.
            if (weight_so_far > budget) break;
            continue;
        }
        weight_so_far += weight(step.code_point);
        // The first character is taken whatever it weighs, so each part moves forward and split
        // ends even with a budget of 0. `p` has not advanced yet, so the character that breaks the
        // budget begins the next part.
        if (p > start && weight_so_far > budget) break;
        p += step.length;
        // Full-width stops are commonly followed by text without a space, so the sentence ends in
        // an empty cut. If white space follows, the branch above records it instead.
        if (is_full_width_stop(step.code_point) && p < end &&
            !utf8_walk::is_white_space(utf8_walk::at(text, p).code_point)) {
            candidates.sentence = Cut{p, p};
        }
    }
    if (p >= end && weight_so_far <= budget) {
        return {DocumentPart{std::string(text.substr(start, end - start)), {}}, end, true};
    }
    // With no candidate at all, such as one very long word, the cut falls right before the
    // character that did not fit.
    const Cut cut = candidates.best().value_or(Cut{p, p});
    return {DocumentPart{std::string(text.substr(start, cut.start - start)),
                         std::string(text.substr(cut.start, cut.end - cut.start))},
            cut.end, false};
}

}  // namespace

uint64_t weight(char32_t code_point) {
    // The ranges are tested first, so 0x20000 weighs 3 although it lies above 0xFFFF; an emoji
    // such as 0x1F600 weighs 2.
    for (const auto& range : heavy_ranges) {
        if (code_point >= range.first && code_point <= range.last) return 3;
    }
    return code_point > 0xFFFF ? 2 : 1;
}

uint64_t weight(std::string_view text) {
    uint64_t total = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto step = utf8_walk::at(text, at);
        total += weight(step.code_point);
        at += step.length;
    }
    return total;
}

uint64_t budget_for(std::string_view provider_id) {
    return lang::equal_ignoring_ascii_case(provider_id, "ollama") ? budget_local : budget_default;
}

std::vector<DocumentPart> split(std::string_view text, uint64_t budget) {
    // Compared with single_part_limit rather than `budget`, and returned untrimmed: a short text
    // stays in one part whatever the budget.
    if (text.empty() || weight(text) <= single_part_limit) return {DocumentPart{std::string(text), {}}};
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty()) return {DocumentPart{}};
    // `trimmed` is a view into `text`, so the pointer difference is the offset of its first byte.
    const std::size_t begin = static_cast<std::size_t>(trimmed.data() - text.data());
    const std::size_t end = begin + trimmed.size();
    std::vector<DocumentPart> parts;
    for (std::size_t start = begin; start < end;) {
        Found found = find_part(text, start, end, budget);
        parts.push_back(std::move(found.part));
        if (found.last) break;
        start = found.next;
    }
    return parts;
}

}  // namespace vellumary::chunker
