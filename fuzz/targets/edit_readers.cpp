// What the text edits make of typed and pasted text: whatever comes in, and whatever keys follow,
// the buffer stays well-formed, holds no control character, its character offsets stay its own
// and the caret stays inside it.
#include <algorithm>
#include <string>
#include <vector>

#include "core/base/unicode.h"
#include "fuzz/targets.h"
#include "src/display/toolkit/edit_engine.h"

namespace vellumary::fuzz {

namespace {

// Rows of at most eight characters, each seven wide, broken after every line feed.
class FixedRows : public toolkit::EditRows {
public:
    explicit FixedRows(const toolkit::EditEngine& engine, const std::string& text) : engine_(engine), text_(text) {}
    [[nodiscard]] toolkit::EditRowInfo row_starting_at(std::size_t first) const override {
        std::size_t n = 0;
        while (first + n < engine_.length() && n < 8) {
            ++n;
            if (engine_.char_at(text_, first + n - 1) == U'\n') break;
        }
        return {0, 7.0f * static_cast<float>(n), 14, n};
    }
    [[nodiscard]] std::size_t row_first_of(std::size_t character) const override {
        const std::size_t n = engine_.length();
        std::size_t first = 0;
        while (true) {
            const std::size_t next = first + row_starting_at(first).chars;
            // The text's end stands on its last row, or on the empty one after a final line feed.
            const bool last = next >= n && !(next == n && n > 0 && engine_.char_at(text_, n - 1) == U'\n');
            if (character < next || last || next == first) return first;
            first = next;
        }
    }
    [[nodiscard]] float char_width(std::size_t, std::size_t) const override { return 7; }
    [[nodiscard]] float caret_x(std::size_t character) const override {
        return 7.0f * static_cast<float>(character - row_first_of(character));
    }
    // A row that a line feed ends or that wraps keeps the caret before its last character.
    [[nodiscard]] std::size_t nearest_in_row(std::size_t first, float x) const override {
        const std::size_t chars = row_starting_at(first).chars;
        const std::size_t usable = chars > 0 && first + chars < engine_.length() ? chars - 1 : chars;
        const auto column = static_cast<std::size_t>(std::max(0.0f, x / 7.0f + 0.5f));
        return first + std::min(column, usable);
    }

private:
    const toolkit::EditEngine& engine_;
    const std::string& text_;
};

bool has_control(std::string_view text, bool multiline) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && !(multiline && c == '\n')) return true;
    }
    return false;
}

// Whether the engine's character offsets are those of the text as it is.
bool has_starts_of(const toolkit::EditEngine& engine, const std::string& text) {
    const std::vector<std::uint32_t> starts = toolkit::character_starts(text);
    if (engine.length() + 1 != starts.size()) return false;
    for (std::size_t c = 0; c < starts.size(); ++c) {
        if (engine.byte_of(c) != starts[c]) return false;
    }
    return true;
}

}  // namespace

void text_edit_input(Bytes bytes) {
    Pieces pieces(bytes);
    const std::string_view first = pieces.next();
    const bool multiline = first.empty() || (first[0] & 1) == 0;
    toolkit::EditEngine engine(!multiline, false);
    std::string text;
    engine.adopt(text);
    FixedRows rows(engine, text);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
        const auto op = static_cast<unsigned char>(piece[0]);
        if (op < 0x80) {
            (void)engine.insert(text, piece.substr(1), rows);
        } else {
            const auto key = static_cast<toolkit::EditKey>((op & 0x3f) % 14);
            engine.key(text, key, (op & 0x40) != 0, rows);
        }
        require(unicode::is_valid_utf8(text), "the buffer is not well-formed");
        require(!has_control(text, multiline), "the buffer holds a control character");
        require(has_starts_of(engine, text), "the character offsets are not the text's");
        require(engine.cursor() <= engine.length(), "the caret left the text");
        require(engine.selection_from() <= engine.selection_to() && engine.selection_to() <= engine.length(),
                "the selection left the text");
    }
}

}  // namespace vellumary::fuzz
