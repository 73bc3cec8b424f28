/*
 * Strips a language tag from the front of a streamed part and withholds trailing white space until
 * more text follows. filter gathers pieces in `head` until a tag has text behind it or can no
 * longer come; after that `decided` is set and pieces go straight to push. finish must come last,
 * as it settles an undecided head and discards `pending`.
 */
#include "core/translate/chunk_filter.h"

#include "core/translate/sanitize.h"
#include "core/translate/utf8_walk.h"
#include "core/base/unicode.h"

#include <utility>

namespace vellumary {

namespace {

// A head of more than this many UTF-16 units without a tag will never have one.
constexpr uint64_t undecided_head_limit = 9;

[[nodiscard]] bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

[[nodiscard]] std::size_t skip_white_space(std::string_view text, std::size_t at) {
    // trim_start leaves a suffix, so the total size minus its length is the offset where it
    // begins.
    return text.size() - unicode::trim_start(text.substr(at)).size();
}

[[nodiscard]] std::size_t letters_from(std::string_view text, std::size_t at) {
    std::size_t count = 0;
    while (at + count < text.size() && is_ascii_letter(text[at + count])) ++count;
    return count;
}

// The offset just after the tag's ']' when one begins at `at`.
[[nodiscard]] std::optional<std::size_t> tag_close(std::string_view text, std::size_t at) {
    if (at + 3 > text.size() || text[at] != '[' || !is_ascii_letter(text[at + 1]) || !is_ascii_letter(text[at + 2])) {
        return std::nullopt;
    }
    const std::size_t after_letters = at + 3;
    if (after_letters < text.size() && text[after_letters] == '-') {
        const std::size_t region = letters_from(text, after_letters + 1);
        const std::size_t bracket = after_letters + 1 + region;
        // For "[pt-BR]" the region has 2 letters, the bracket is at 6 and the result is 7.
        if (region >= 2 && region <= 4 && bracket < text.size() && text[bracket] == ']') return bracket + 1;
    }
    if (after_letters < text.size() && text[after_letters] == ']') return after_letters + 1;
    return std::nullopt;
}

}  // namespace

namespace chunk_filter {

std::optional<std::size_t> tag_end(std::string_view text) {
    const auto close = tag_close(text, skip_white_space(text, 0));
    if (!close) return std::nullopt;
    return skip_white_space(text, *close);
}

}  // namespace chunk_filter

std::string ChunkFilter::push(std::string_view piece) {
    if (piece.empty()) return {};
    std::string joined = std::move(pending);
    joined += piece;
    // With " " pending, the piece "b " gives out " b" and holds the last space back again.
    const std::size_t kept = unicode::trim_end(joined).size();
    pending = joined.substr(kept);
    joined.resize(kept);
    return joined;
}

std::string ChunkFilter::finish() {
    std::string out;
    if (!decided) {
        // Without a tag the head goes out from offset 0, its leading white space included.
        const std::size_t from = chunk_filter::tag_end(head).value_or(0);
        out = push(std::string_view(head).substr(from));
        head.clear();
        decided = true;
    }
    pending.clear();
    return out;
}

std::string ChunkFilter::filter(std::string_view piece) {
    if (decided) return push(piece);
    head += piece;
    if (const auto offset = chunk_filter::tag_end(head)) {
        // More white space may still arrive and belongs to the tag: "[en]" followed by " Hi" must
        // give "Hi".
        if (*offset == head.size()) return {};
        const std::string old = std::exchange(head, {});
        decided = true;
        return push(std::string_view(old).substr(*offset));
    }
    const std::string_view rest = unicode::trim_start(head);
    // The longest tag accepted, such as "[zh-Hans]", is 9 units long, so a longer head without a
    // match is plain text.
    if (rest.empty() || sanitize::utf16_length(rest) <= undecided_head_limit) return {};
    const std::string old = std::exchange(head, {});
    decided = true;
    return push(old);
}

}  // namespace vellumary
