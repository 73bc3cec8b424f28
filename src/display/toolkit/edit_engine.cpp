/*
 * Edits a UTF-8 string owned by the caller, addressing it by character index while the bytes stay
 * in place. The stb_textedit library keeps the caret and the selection and handles horizontal and
 * word moves; vertical moves in multi-line text, all edits and undo are done here. Edits of the
 * text go through `EditEngine::replace`, which changes bytes and character starts together and
 * returns the step that reverses it, for the history. The starts must describe the string before a
 * call, so a text changed elsewhere has to go through `adopt` first.
 */
#include "src/display/toolkit/edit_engine.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/base/secret_string.h"
#include "core/base/unicode.h"
#include "src/display/toolkit/edit_history.h"
#include "src/display/toolkit/text_breaks.h"

namespace vellumary::toolkit {
namespace {

// The text the engine works on during one call: the caller's buffer, its character starts and
// the caller's layout.
struct EngineText {
    std::string* bytes;
    // Holds one entry past the characters it counts: the text's size in bytes, so the end of the
    // last character can be looked up like any other.
    CharacterStarts* starts;
    // Null while `replace` runs, since deleting and inserting never ask for the layout.
    const EditRows* rows;
    bool secret;
    // Raised by each deletion and each insertion, so replacing a selection with new text raises it
    // twice.
    std::uint64_t* edits;
};

int text_length(const EngineText* t) { return static_cast<int>(t->starts->size()); }

char32_t char_at_index(const EngineText* t, int i) {
    if (i < 0 || i >= text_length(t)) return 0;
    std::size_t length = 0;
    return decode_scalar(*t->bytes, (*t->starts)[static_cast<std::size_t>(i)], length);
}

// The line holding byte `at` of the text, its line feed left out.
std::pair<std::size_t, std::size_t> line_around(std::string_view bytes, std::size_t at) {
    // A byte that is itself a line feed belongs to the line it ends: in "ab\ncd", byte 2 gives (0,
    // 2) and byte 3 gives (3, 5). The test for 0 keeps `at - 1` from wrapping around.
    const std::size_t feed_before = at == 0 ? std::string_view::npos : bytes.rfind('\n', at - 1);
    const std::size_t begin = feed_before == std::string_view::npos ? 0 : feed_before + 1;
    const std::size_t feed_after = bytes.find('\n', at);
    return {begin, feed_after == std::string_view::npos ? bytes.size() : feed_after};
}

// Grows a secret's buffer into a fresh block after wiping the old one, so no copy of it stays in
// freed memory.
void reserve_for(std::string& bytes, std::size_t wanted, bool secret) {
    // With the room made here, the insertion that follows cannot reallocate on its own and free a
    // block that was not wiped.
    if (!secret || wanted <= bytes.capacity()) return;
    std::string grown;
    grown.reserve(std::max(wanted, bytes.capacity() * 2));
    grown.assign(bytes);
    // The whole capacity is wiped, not just the size, because bytes past the current end can still
    // hold earlier text.
    wipe_bytes(bytes.data(), bytes.capacity());
    bytes.swap(grown);
}

void delete_chars(EngineText* t, int at, int count) {
    auto& starts = *t->starts;
    const auto first = static_cast<std::size_t>(at);
    const auto last = first + static_cast<std::size_t>(count);
    // Both byte offsets are read before anything is erased, as `starts` no longer describes the
    // old text afterwards. The caller keeps `at + count` within the length; `last` may equal it,
    // which reads the closing entry.
    const std::uint32_t b0 = starts[first];
    const std::uint32_t b1 = starts[last];
    t->bytes->erase(b0, b1 - b0);
    ++*t->edits;
    starts.erase(first, last);
}

int char_of_byte(const EngineText* t, std::size_t byte) { return static_cast<int>(t->starts->char_of_byte(byte)); }

// Ctrl+Left and Ctrl+Right go by the words the break rules find in the caret's line, and on to
// the next line holding a word.
int word_left(EngineText* t, int c) {
    const std::string_view bytes = *t->bytes;
    std::size_t at = (*t->starts)[static_cast<std::size_t>(c)];
    while (true) {
        const auto [begin, end] = line_around(bytes, at);
        const std::size_t found = begin + previous_word_start(bytes.substr(begin, end - begin), at - begin);
        // A result that did not move back means the caret stood at the line's start. In "ab\ncd"
        // from byte 3 the search goes on at byte 2, the feed ending "ab", so the whole previous
        // line is searched from its end.
        if (found < at || begin == 0) return char_of_byte(t, found);
        at = begin - 1;
    }
}

int word_right(EngineText* t, int c) {
    const std::string_view bytes = *t->bytes;
    std::size_t at = (*t->starts)[static_cast<std::size_t>(c)];
    bool fresh_line = false;  // a word at the start of a line after the caret's counts
    while (true) {
        const auto [begin, end] = line_around(bytes, at);
        const std::string_view line = bytes.substr(begin, end - begin);
        std::size_t length = 1;
        // `next_word_start` looks beyond the position it is given, so a word on the first byte of
        // a new line would be passed over. In "ab\ncd", going right from "ab" stops at byte 3
        // through this test.
        if (fresh_line && !line.empty() && !unicode::is_white_space(decode_scalar(line, 0, length))) return char_of_byte(t, begin);
        const std::size_t found = begin + next_word_start(line, at - begin);
        // Without a further word in the last line, the caret goes where the search ended; in an
        // earlier line, reaching `end` means trying the next one.
        if (found < end || end == bytes.size()) return char_of_byte(t, found);
        at = end + 1;
        fresh_line = true;
    }
}

// The single-header engine only moves the caret here: it is never asked to insert.
int no_insert(EngineText*, int, const char32_t*, int) { return 0; }

// Inserts UTF-8 at a character and gives how many characters it holds: the bytes are copied
// once, and the new starts found from their lead bytes when they are well-formed, else as
// `character_starts` counts them (text taken back by an undo may hold ill-formed bytes).
int insert_utf8(EngineText* t, int at, std::string_view utf8, bool well_formed) {
    auto& starts = *t->starts;
    std::string& bytes = *t->bytes;
    const auto first = static_cast<std::size_t>(at);
    // The count returned is the growth in starts: "aé" is three bytes but adds two. `utf8` must
    // not point into the text itself, whose buffer may be replaced before the copy.
    const std::size_t before = starts.size();
    reserve_for(bytes, bytes.size() + utf8.size(), t->secret);
    bytes.insert(starts[first], utf8);
    starts.insert(first, utf8, well_formed);
    ++*t->edits;
    return static_cast<int>(starts.size() - before);
}

// Declared ahead of its body because the library's header calls it, while the body needs the row
// type that this header defines.
void layout_row(void* row, const EngineText* t, int first);
float char_width(const EngineText* t, int row_first, int index) {
    return t->rows->char_width(static_cast<std::size_t>(row_first), static_cast<std::size_t>(index));
}

}  // namespace

// The single-header engine, instantiated over characters of the caller's UTF-8 text.
namespace stb {
// The header is included inside namespace `stb`, so the macros name this file's helpers by their
// full path.
#define STB_TEXTEDIT_memmove std::memmove
#define IM_ASSERT(condition) assert(condition)
#define STB_TEXTEDIT_STRING ::vellumary::toolkit::EngineText
#define STB_TEXTEDIT_CHARTYPE char32_t
// The engine only moves the caret: edits and their undo records are the edit's own.
#define STB_TEXTEDIT_UNDOSTATECOUNT 1
// One is the smallest size that still leaves the library's undo arrays valid.
#define STB_TEXTEDIT_UNDOCHARCOUNT 1
#define STB_TEXTEDIT_STRINGLEN(obj) ::vellumary::toolkit::text_length(obj)
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) ::vellumary::toolkit::layout_row(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) ::vellumary::toolkit::char_width(obj, n, i)
// Command codes start at 0x200000, above the last Unicode character 0x10FFFF, so no command can be
// taken for typed text: 0x61 stays 0x61, while Left (0x200001) gives -1.
#define STB_TEXTEDIT_KEYTOTEXT(k) ((k) >= 0x200000 ? -1 : static_cast<int>(k))
#define STB_TEXTEDIT_GETCHAR(obj, i) ::vellumary::toolkit::char_at_index(obj, i)
#define STB_TEXTEDIT_NEWLINE U'\n'
#define STB_TEXTEDIT_MOVEWORDLEFT(obj, i) ::vellumary::toolkit::word_left(obj, i)
#define STB_TEXTEDIT_MOVEWORDRIGHT(obj, i) ::vellumary::toolkit::word_right(obj, i)
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) ::vellumary::toolkit::delete_chars(obj, i, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) ::vellumary::toolkit::no_insert(obj, i, c, n)
#define STB_TEXTEDIT_K_LEFT 0x200001
#define STB_TEXTEDIT_K_RIGHT 0x200002
#define STB_TEXTEDIT_K_UP 0x200003
#define STB_TEXTEDIT_K_DOWN 0x200004
#define STB_TEXTEDIT_K_LINESTART 0x200005
#define STB_TEXTEDIT_K_LINEEND 0x200006
#define STB_TEXTEDIT_K_TEXTSTART 0x200007
#define STB_TEXTEDIT_K_TEXTEND 0x200008
#define STB_TEXTEDIT_K_DELETE 0x200009
#define STB_TEXTEDIT_K_BACKSPACE 0x20000A
#define STB_TEXTEDIT_K_UNDO 0x20000B
#define STB_TEXTEDIT_K_REDO 0x20000C
#define STB_TEXTEDIT_K_WORDLEFT 0x20000D
#define STB_TEXTEDIT_K_WORDRIGHT 0x20000E
#define STB_TEXTEDIT_K_PGUP 0x20000F
#define STB_TEXTEDIT_K_PGDOWN 0x200010
// A bit that none of the codes above uses, so it can be added to any of them: Shift with Left is
// 0x600001.
#define STB_TEXTEDIT_K_SHIFT 0x400000
#define STB_TEXTEDIT_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wfloat-conversion"
#include <imstb_textedit.h>
#pragma GCC diagnostic pop
#undef IM_ASSERT
}  // namespace stb

namespace {

// Passes one row of the caller's layout to the library. `first` must be the character a row starts
// at, and the row's height is also the step to the next, so rows stack without gaps.
void layout_row(void* row, const EngineText* t, int first) {
    auto* r = static_cast<stb::StbTexteditRow*>(row);
    const EditRowInfo info = t->rows->row_starting_at(static_cast<std::size_t>(first));
    r->x0 = info.x0;
    r->x1 = info.x1;
    r->baseline_y_delta = info.height;
    r->ymin = 0;
    r->ymax = info.height;
    r->num_chars = static_cast<int>(info.chars);
}

// The editing keys are mapped only to cover the whole enum; `EditEngine::key` deals with them
// before it gets here.
int stb_key(EditKey key) {
    switch (key) {
        case EditKey::Left: return STB_TEXTEDIT_K_LEFT;
        case EditKey::Right: return STB_TEXTEDIT_K_RIGHT;
        case EditKey::Up: return STB_TEXTEDIT_K_UP;
        case EditKey::Down: return STB_TEXTEDIT_K_DOWN;
        case EditKey::PageUp: return STB_TEXTEDIT_K_PGUP;
        case EditKey::PageDown: return STB_TEXTEDIT_K_PGDOWN;
        case EditKey::TextStart: return STB_TEXTEDIT_K_TEXTSTART;
        case EditKey::TextEnd: return STB_TEXTEDIT_K_TEXTEND;
        case EditKey::WordLeft: return STB_TEXTEDIT_K_WORDLEFT;
        case EditKey::WordRight: return STB_TEXTEDIT_K_WORDRIGHT;
        case EditKey::Delete: return STB_TEXTEDIT_K_DELETE;
        case EditKey::Backspace: return STB_TEXTEDIT_K_BACKSPACE;
        case EditKey::Undo: return STB_TEXTEDIT_K_UNDO;
        case EditKey::Redo: return STB_TEXTEDIT_K_REDO;
    }
    return 0;
}

}  // namespace

namespace {

// Whether an insertion keeps the text byte for byte (well-formed, no control to leave out).
bool keeps_all(std::string_view utf8, bool multiline) {
    // Has to accept exactly what `insertable_text` would copy unchanged, because `insert` skips
    // that function when this returns true.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            if (b < 0x20 && b != '\t' && !(multiline && b == '\n')) return false;
            ++i;
            continue;
        }
        std::size_t length = 1;
        // A genuine U+FFFD in the input also ends here; `insertable_text` then writes the same
        // three bytes, so the only cost is a copy.
        if (decode_scalar(utf8, i, length) == 0xFFFD) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string insertable_text(std::string_view utf8, bool multiline) {
    // Control characters are dropped except tab, and line feed when multi-line: "a\r\nb" becomes
    // "a\nb" in a multi-line edit and "ab" in a single-line one.
    auto keeps = [multiline](char32_t c) { return c == U'\n' ? multiline : (c >= 0x20 || c == U'\t'); };
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string kept;
    // Written in place, at most three bytes for each byte read (a lone invalid byte becomes a
    // U+FFFD): a paste of megabytes is one pass over its bytes.
    kept.resize_and_overwrite(utf8.size() * replacement.size(), [&](char* out, std::size_t) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < utf8.size();) {
            // Most pasted text is ASCII: one byte, one character.
            if (const auto b = static_cast<unsigned char>(utf8[i]); b < 0x80) {
                if (keeps(b)) out[n++] = static_cast<char>(b);
                ++i;
                continue;
            }
            std::size_t length = 1;
            const char32_t c = decode_scalar(utf8, i, length);
            // A well-formed sequence is its character's UTF-8 already.
            const std::string_view bytes = c == 0xFFFD ? replacement : utf8.substr(i, length);
            i += length;
            if (!keeps(c)) continue;
            std::memcpy(out + n, bytes.data(), bytes.size());
            n += bytes.size();
        }
        // The returned count becomes the string's size, cutting off the part of the buffer that
        // was not written.
        return n;
    });
    return kept;
}

// Keeps the library's caret and selection next to the undo steps, which the library knows nothing
// about.
struct EditEngine::State {
    stb::STB_TexteditState stb{};
    EditHistory history;
};

EditEngine::EditEngine(bool single_line, bool secret) : state_(std::make_unique<State>()), secret_(secret) {
    stb::stb_textedit_initialize_state(&state_->stb, single_line ? 1 : 0);
}

// Clears the undo history, which holds removed text; the text itself belongs to the caller and is
// left alone.
EditEngine::~EditEngine() { wipe(); }

// Takes a text that changed outside the engine: finds its characters anew, pulls caret and
// selection inside it and forgets the undo steps, whose positions refer to the old text.
void EditEngine::adopt(const std::string& text) {
    starts_ = CharacterStarts(text);
    // The largest value means no edit yet, so `take_kept_ends` reports the whole text as kept.
    kept_start_ = kept_end_ = static_cast<std::size_t>(-1);
    auto& s = state_->stb;
    const int n = static_cast<int>(length());
    s.cursor = std::clamp(s.cursor, 0, n);
    s.select_start = std::clamp(s.select_start, 0, n);
    s.select_end = std::clamp(s.select_end, 0, n);
    // Initializing the library's state resets the caret and the selection, so they are saved first
    // and put back after.
    const unsigned char single = s.single_line;
    const int cursor = s.cursor;
    const int from = s.select_start;
    const int to = s.select_end;
    wipe();
    stb::stb_textedit_initialize_state(&s, single);
    s.cursor = cursor;
    s.select_start = from;
    s.select_end = to;
}

// Gives how many bytes at the front and at the back no edit has touched since the last call, and
// starts counting afresh. Replacing bytes 3 to 5 of a 10-byte text with four bytes gives (3, 5) of
// the new 12. Without an edit both are the full size, so the two parts overlap.
std::pair<std::size_t, std::size_t> EditEngine::take_kept_ends() {
    const std::size_t size = starts_.back();
    const std::pair<std::size_t, std::size_t> kept{std::min(kept_start_, size), std::min(kept_end_, size)};
    kept_start_ = kept_end_ = static_cast<std::size_t>(-1);
    return kept;
}

// Compares sizes only, so it stays cheap on a long text; equal sizes do not prove equal contents.
bool EditEngine::knows_size(const std::string& text) const { return starts_.back() == text.size(); }

// Up and down by rows of the layout, the caret kept at the column it came from. Only the rows
// passed are asked of the layout, so a move costs the same anywhere in a long text.
void EditEngine::move_vertically(const std::string& text, const EditRows& rows, int by, bool shift) {
    auto& s = state_->stb;
    const std::size_t n = length();
    const bool ends_with_feed = n > 0 && char_at(text, n - 1) == U'\n';
    // The row after one ending here: the empty row after a final line feed counts.
    const auto next_row = [&](std::size_t first) -> std::optional<std::size_t> {
        const std::size_t chars = rows.row_starting_at(first).chars;
        const std::size_t next = first + chars;
        // An empty row ends the walk, as it would lead to itself. "ab\n" has a row starting at 3,
        // its length, while "ab" has none at 2.
        if (chars == 0 || next > n || (next == n && !ends_with_feed)) return std::nullopt;
        return next;
    };
    std::size_t caret = cursor();
    std::size_t anchor = caret;
    if (s.select_start != s.select_end) {
        if (shift) {
            // With Shift the fixed end of the selection stays and only the caret's end moves;
            // without it the move starts from the selection's edge in the direction of travel, and
            // the old column no longer applies.
            anchor = static_cast<std::size_t>(std::clamp(s.select_start, 0, static_cast<int>(n)));
        } else {
            caret = by < 0 ? selection_from() : selection_to();
            s.has_preferred_x = 0;
        }
    }
    const std::size_t from_row = rows.row_first_of(caret);
    if (!s.has_preferred_x) {
        s.preferred_x = rows.caret_x(caret);
        s.has_preferred_x = 1;
    }
    std::size_t to_row = from_row;
    for (int k = 0; k < std::abs(by); ++k) {
        if (by > 0) {
            const auto next = next_row(to_row);
            if (!next) break;
            to_row = *next;
        } else {
            // The character before a row's first one lies in the row above, which gives that row
            // without walking from the top.
            if (to_row == 0) break;
            to_row = rows.row_first_of(to_row - 1);
        }
    }
    // When there is no row to go to, the caret stays where it is instead of jumping to the line's
    // end. A page that runs past the last row stops on it.
    const std::size_t to = to_row != from_row ? rows.nearest_in_row(to_row, s.preferred_x) : caret;
    // `set_selection` drops the remembered column, so it is restored below; passing through a
    // short row then does not lose the column for the next long one.
    const float keep = s.preferred_x;
    set_selection(shift ? anchor : to, to);
    s.preferred_x = keep;
    s.has_preferred_x = 1;
}

// Edits are handled first so that they reach the history, then vertical moves of multi-line text;
// the rest goes to the library. In a single-line edit that includes Up and Down, which the library
// treats as Left and Right.
void EditEngine::key(std::string& text, EditKey key, bool shift, const EditRows& rows) {
    switch (key) {
        case EditKey::Delete:
        case EditKey::Backspace: erase_at_caret(text, key == EditKey::Delete); return;
        case EditKey::Undo: take_back(text, true); return;
        case EditKey::Redo: take_back(text, false); return;
        default: break;
    }
    if (!state_->stb.single_line) {
        // The page size is zero until `set_page_rows` is called, and a page must move by at least
        // one row.
        const int page = std::max(state_->stb.row_count_per_page, 1);
        switch (key) {
            case EditKey::Up: move_vertically(text, rows, -1, shift); return;
            case EditKey::Down: move_vertically(text, rows, 1, shift); return;
            case EditKey::PageUp: move_vertically(text, rows, -page, shift); return;
            case EditKey::PageDown: move_vertically(text, rows, page, shift); return;
            default: break;
        }
    }
    EngineText t{&text, &starts_, &rows, secret_, &edits_};
    int k = stb_key(key);
    if (shift) k |= STB_TEXTEDIT_K_SHIFT;
    stb::stb_textedit_key(&t, &state_->stb, k);
}

// Replaces `count` characters and returns the inverse step. Replacing two characters at 1 of
// "abcd" with "X" leaves "aXd" and returns position 1, removed "bc", inserted 1: replacing that
// one character with "bc" restores the text.
EditStep EditEngine::replace(std::string& text, std::size_t at, std::size_t count, std::string_view utf8, bool well_formed) {
    EditStep inverse;
    inverse.at = at;
    const std::size_t b0 = byte_of(at);
    const std::size_t b1 = byte_of(at + count);
    inverse.removed.assign(std::string_view(text).substr(b0, b1 - b0));
    // Measured on the text before the change, and only ever lowered, so several edits add up to
    // the smallest untouched front and back.
    kept_start_ = std::min(kept_start_, b0);
    kept_end_ = std::min(kept_end_, text.size() - b1);
    EngineText t{&text, &starts_, nullptr, secret_, &edits_};
    if (count > 0) delete_chars(&t, static_cast<int>(at), static_cast<int>(count));
    if (!utf8.empty()) inverse.inserted = static_cast<std::size_t>(insert_utf8(&t, static_cast<int>(at), utf8, well_formed));
    return inverse;
}

void EditEngine::erase_at_caret(std::string& text, bool forward) {
    if (has_selection()) {
        erase_selection(text);
        return;
    }
    const std::size_t caret = cursor();
    // Nothing lies beyond the caret at either end, so no empty step reaches the history.
    if (forward ? caret >= length() : caret == 0) return;
    const std::size_t at = forward ? caret : caret - 1;
    state_->history.record(replace(text, at, 1, {}, true));
    set_cursor(at);
}

// Callers check `has_selection` first; without a selection this would record a step that changes
// nothing.
void EditEngine::erase_selection(std::string& text) {
    const std::size_t from = selection_from();
    state_->history.record(replace(text, from, selection_to() - from, {}, true));
    set_cursor(from);
}

// Undo and redo are the same operation: apply a step and push its inverse on the opposite list.
// After typing "hi" into an empty text, undo removes two characters and yields a redo step holding
// "hi"; redo inserts it and leaves the caret at 2.
void EditEngine::take_back(std::string& text, bool undo) {
    auto& history = state_->history;
    std::optional<EditStep> step = undo ? history.take_undo() : history.take_redo();
    if (!step) return;
    EditStep inverse = replace(text, step->at, step->inserted, step->removed.view(), false);
    const std::size_t caret = step->at + inverse.inserted;
    if (undo) {
        history.push_redo(std::move(inverse));
    } else {
        history.push_undo(std::move(inverse));
    }
    set_cursor(caret);
}

bool EditEngine::insert(std::string& text, std::string_view utf8, const EditRows& rows) {
    // Most insertions keep every byte: those are inserted as they are, with no copy.
    std::string filtered;
    const bool as_is = keeps_all(utf8, !state_->stb.single_line);
    if (!as_is) filtered = insertable_text(utf8, !state_->stb.single_line);
    const std::string_view kept = as_is ? utf8 : std::string_view(filtered);
    // When nothing is left to insert, the selection is still deleted, and the result tells whether
    // the text changed.
    if (kept.empty()) return delete_selection(text, rows);
    // The selection and what replaces it are one step to undo.
    const std::size_t from = has_selection() ? selection_from() : cursor();
    EditStep inverse = replace(text, from, has_selection() ? selection_to() - from : 0, kept, true);
    // Read before the step is moved into the history.
    const std::size_t caret = from + inverse.inserted;
    state_->history.record(std::move(inverse));
    set_cursor(caret);
    return true;
}

bool EditEngine::delete_selection(std::string& text, const EditRows&) {
    if (!has_selection()) return false;
    erase_selection(text);
    return true;
}

std::size_t EditEngine::cursor() const { return static_cast<std::size_t>(std::clamp(state_->stb.cursor, 0, static_cast<int>(length()))); }

// The anchor may lie after the caret: a selection made from 5 back to 2 gives 2 here and 5 from
// `selection_to`.
std::size_t EditEngine::selection_from() const {
    const auto& s = state_->stb;
    return static_cast<std::size_t>(std::clamp(std::min(s.select_start, s.select_end), 0, static_cast<int>(length())));
}

std::size_t EditEngine::selection_to() const {
    const auto& s = state_->stb;
    return static_cast<std::size_t>(std::clamp(std::max(s.select_start, s.select_end), 0, static_cast<int>(length())));
}

void EditEngine::set_selection(std::size_t anchor, std::size_t to) {
    auto& s = state_->stb;
    const auto n = length();
    s.select_start = static_cast<int>(std::min(anchor, n));
    s.select_end = s.cursor = static_cast<int>(std::min(to, n));
    s.has_preferred_x = 0;
}

void EditEngine::set_page_rows(int rows) { state_->stb.row_count_per_page = std::max(rows, 1); }

void EditEngine::clear_preferred_x() { state_->stb.has_preferred_x = 0; }

// A position past the end gives the text's size in bytes.
std::size_t EditEngine::byte_of(std::size_t character) const { return starts_[std::min(character, length())]; }

char32_t EditEngine::char_at(const std::string& text, std::size_t character) const {
    if (character >= length()) return 0;
    std::size_t l = 0;
    return decode_scalar(text, starts_[character], l);
}

void EditEngine::wipe() { state_->history.clear(); }

}  // namespace vellumary::toolkit
