#include "src/display/widgets/result_view.h"

#include "core/base/unicode.h"

namespace vellumary::result_view {

namespace {

[[nodiscard]] bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

[[nodiscard]] bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The current line has met its line feed: a carriage return before it is not part of it.
void end_line(ResultLines& result, bool& mirrored) {
    if (result.current.ends_with('\r')) {
        result.current.pop_back();
        if (mirrored && result.lines.back().size() > result.current.size()) {
            result.lines.back().resize(result.current.size());
        }
    }
    result.current.clear();
    mirrored = false;
}

void append_part(ResultLines& result, std::string_view part, bool& mirrored) {
    result.current += part;
    if (mirrored) {
        result.lines.back() += part;
        // A piece that ended inside a character counted as visible until now; completed, that
        // character may turn out to be white space (U+3000, U+00A0) and the line blank after all.
        if (!part.empty() && is_continuation_byte(part.front()) && is_blank(result.current)) {
            result.lines.pop_back();
            mirrored = false;
        }
    } else if (!is_blank(result.current)) {
        result.lines.push_back(result.current);
        mirrored = true;
    }
}

}  // namespace

void append_streamed_text(ResultLines& result, std::string_view piece) {
    // The last entry is the current line exactly when the current line holds something visible.
    bool mirrored = !result.lines.empty() && !is_blank(result.current);
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t line_feed = piece.find('\n', start);
        if (!first) end_line(result, mirrored);
        append_part(result, piece.substr(start, line_feed - start), mirrored);
        if (line_feed == std::string_view::npos) return;
        start = line_feed + 1;
    }
}

}  // namespace vellumary::result_view
