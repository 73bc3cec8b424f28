#include "src/platform/audio_segments.h"

#include <optional>

#include "core/base/unicode.h"
#include "core/translate/utf8_walk.h"

namespace vellumary::audio {

namespace {

// A position in the text: its byte offset and the number of characters before it.
struct Mark {
    std::size_t byte = 0;
    std::size_t chars = 0;
};

bool always_ends_sentence(char32_t c) { return c == '\n' || c == '\r' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F; }

// These end a sentence only before white space or at the end, so "3.5" stays whole.
bool ends_sentence_before_space(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }

bool white_space_at(std::string_view text, std::size_t byte) {
    return byte < text.size() && utf8_walk::is_white_space(utf8_walk::at(text, byte).code_point);
}

// The sentence boundaries in text order, one at a time; the end of the text always comes last,
// even right after a boundary that fell there.
class Boundaries {
public:
    explicit Boundaries(std::string_view text) : text_(text) {}

    [[nodiscard]] std::optional<Mark> next() {
        while (at_.byte < text_.size()) {
            const utf8_walk::Step step = utf8_walk::at(text_, at_.byte);
            at_ = {at_.byte + step.length, at_.chars + 1};
            if (always_ends_sentence(step.code_point)) return at_;
            if (ends_sentence_before_space(step.code_point) && (at_.byte == text_.size() || white_space_at(text_, at_.byte)))
                return at_;
        }
        if (ended_) return std::nullopt;
        ended_ = true;
        return at_;
    }

private:
    std::string_view text_;
    Mark at_;
    bool ended_ = false;
};

// Where a piece that alone is too long is cut: before the last white space among its first
// SEGMENT_LIMIT characters (never its first character), else right after the last of them.
Mark cut_of_long_piece(std::string_view text, Mark start) {
    std::optional<Mark> last_space;
    Mark at = start;
    while (at.chars - start.chars < SEGMENT_LIMIT && at.byte < text.size()) {
        const utf8_walk::Step step = utf8_walk::at(text, at.byte);
        if (at.byte != start.byte && utf8_walk::is_white_space(step.code_point)) last_space = at;
        at = {at.byte + step.length, at.chars + 1};
    }
    return last_space ? *last_space : at;
}

bool within_limit(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size(); at += utf8_walk::at(text, at).length) {
        if (++chars > SEGMENT_LIMIT) return false;
    }
    return true;
}

std::string_view between(std::string_view text, Mark from, Mark to) { return text.substr(from.byte, to.byte - from.byte); }

}  // namespace

void push_segment(std::vector<std::string>& segments, std::string_view piece) {
    const std::string_view trimmed = unicode::trim(piece);
    if (!trimmed.empty()) segments.emplace_back(trimmed);
}

std::vector<std::string> split_for_speech(std::string_view text) {
    if (within_limit(text)) return {std::string(text)};
    std::vector<std::string> segments;
    Boundaries boundaries(text);
    Mark start;  // of the segment being packed
    Mark held;   // the end of what it holds so far
    while (const std::optional<Mark> boundary = boundaries.next()) {
        while (boundary->byte > held.byte) {
            const std::size_t held_chars = held.chars - start.chars;
            if (held_chars + (boundary->chars - held.chars) <= SEGMENT_LIMIT) {
                held = *boundary;
            } else if (held.byte > start.byte) {
                push_segment(segments, between(text, start, held));
                start = held;
            } else {
                const Mark cut = cut_of_long_piece(text, start);
                push_segment(segments, between(text, start, cut));
                start = held = cut;
            }
        }
    }
    push_segment(segments, text.substr(start.byte));
    return segments;
}

}  // namespace vellumary::audio
