// The editing logic of the text edits: caret, selection, undo and redo over the caller's UTF-8
// buffer, counted in characters, with rows and widths asked of the caller's layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "src/display/toolkit/character_starts.h"

namespace vellumary::toolkit {

struct EditStep;

// One laid-out row as the engine sees it: characters in logical order from its first one.
struct EditRowInfo {
    float x0 = 0;
    float x1 = 0;
    float height = 0;
    std::size_t chars = 0;  // the line feed that ends a line included
};

// The layout the engine moves over: rows found by their first character.
class EditRows {
public:
    virtual ~EditRows() = default;
    [[nodiscard]] virtual EditRowInfo row_starting_at(std::size_t first_char) const = 0;
    // The first character of the row a caret before this character stands on: a caret at a
    // wrapped row's end stands at the next row's start, one at the text's end on its last row.
    [[nodiscard]] virtual std::size_t row_first_of(std::size_t character) const = 0;
    [[nodiscard]] virtual float char_width(std::size_t row_first, std::size_t index_in_row) const = 0;
    // Where the caret before this character stands across its row, and the caret of a row nearest
    // to a place across it (never a wrapped row's end, which is the next row's start).
    [[nodiscard]] virtual float caret_x(std::size_t character) const = 0;
    [[nodiscard]] virtual std::size_t nearest_in_row(std::size_t row_first, float x) const = 0;
};

enum class EditKey : std::uint8_t {
    Left, Right, Up, Down, PageUp, PageDown, TextStart, TextEnd, WordLeft, WordRight, Delete, Backspace, Undo, Redo
};

// What an insertion keeps of a text, as UTF-8: every scalar value; each ill-formed sequence
// becomes one U+FFFD; NUL and the C0 controls but tab and line feed are left out (so CR LF
// becomes LF), and so is the line feed in a single-line edit.
[[nodiscard]] std::string insertable_text(std::string_view utf8, bool multiline);

class EditEngine {
public:
    EditEngine(bool single_line, bool secret);
    ~EditEngine();
    EditEngine(const EditEngine&) = delete;
    EditEngine& operator=(const EditEngine&) = delete;

    // Takes the text as it is now (the App may have changed it); the caret and selection are
    // clamped into it, the undo record is dropped.
    void adopt(const std::string& text);
    // Whether the text still has the size the engine last knew.
    [[nodiscard]] bool knows_size(const std::string& text) const;

    void key(std::string& text, EditKey key, bool shift, const EditRows& rows);
    // Replaces the selection with what an insertion keeps of the UTF-8 text (see
    // `insertable_text`), as one step to undo; false when nothing changed.
    bool insert(std::string& text, std::string_view utf8, const EditRows& rows);
    bool delete_selection(std::string& text, const EditRows& rows);

    [[nodiscard]] std::size_t length() const { return starts_.size(); }
    [[nodiscard]] std::size_t cursor() const;
    // The selection's ends in order; equal when nothing is selected.
    [[nodiscard]] std::size_t selection_from() const;
    [[nodiscard]] std::size_t selection_to() const;
    [[nodiscard]] bool has_selection() const { return selection_from() != selection_to(); }
    // The anchor stays, the caret moves to `to` (a click sets both).
    void set_selection(std::size_t anchor, std::size_t to);
    void set_cursor(std::size_t at) { set_selection(at, at); }
    void set_page_rows(int rows);
    // Forgets where the caret wanted to go up and down.
    void clear_preferred_x();

    [[nodiscard]] std::size_t byte_of(std::size_t character) const;
    [[nodiscard]] char32_t char_at(const std::string& text, std::size_t character) const;
    // The first character starting at or after the byte (`length()` when none does).
    [[nodiscard]] std::size_t char_of_byte(std::size_t byte) const { return starts_.char_of_byte(byte); }

    // Counts the changes made to the text, for telling whether a call changed it.
    [[nodiscard]] std::uint64_t edits() const { return edits_; }
    // How many bytes at the text's start and at its end the edits since the last call (or since
    // the text was adopted) left as they were; both the text's size when nothing changed.
    [[nodiscard]] std::pair<std::size_t, std::size_t> take_kept_ends();

    // Forgets the undo and redo records, overwriting the text they kept (a password's).
    void wipe();

private:
    void move_vertically(const std::string& text, const EditRows& rows, int by, bool shift);
    // Puts the UTF-8 text in place of `count` characters at `at`; gives the step that takes it back.
    [[nodiscard]] EditStep replace(std::string& text, std::size_t at, std::size_t count, std::string_view utf8, bool well_formed);
    void erase_at_caret(std::string& text, bool forward);
    void erase_selection(std::string& text);
    void take_back(std::string& text, bool undo);

    struct State;
    std::unique_ptr<State> state_;
    CharacterStarts starts_;
    std::uint64_t edits_ = 0;
    // The bytes at the start and at the end that no edit touched since the ends were last taken.
    std::size_t kept_start_ = static_cast<std::size_t>(-1);
    std::size_t kept_end_ = static_cast<std::size_t>(-1);
    bool secret_;
};

}  // namespace vellumary::toolkit
