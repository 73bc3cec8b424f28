// The laid-out text of a text edit: its lines wrapped at the edit's width into rows of galleys,
// right-to-left lines standing at the right, and where each character's glyph is drawn for the
// caret, the selection and the pointer. Kept between frames; only the rows a change touched are measured
// again, and only the rows looked at are laid out. A long line is measured and laid in pieces of a
// bounded size that begin at row starts, and a large change leaves most of its lines estimated
// until they are looked at, so that a key costs the rows it touches, not its line.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/display/toolkit/edit_engine.h"
#include "src/display/toolkit/shapes.h"
#include "src/display/toolkit/text.h"

namespace vellumary::toolkit {

// Where a point of the text lands: the caret before a character, on the side of the glyph that
// runs in this direction (at a change of direction, the caret before a character stands in two
// places).
struct EditHit {
    std::size_t character = 0;
    bool right_to_left = false;
};

// What changed in a text since the layout last saw it, when its editor knows: how many bytes at
// its start and at its end stayed as they were.
struct EditChange {
    std::size_t kept_start = 0;
    std::size_t kept_end = 0;
};

class EditLayout : public EditRows {
public:
    // Brings the layout to this text; a line whose text, font and width are as before keeps its
    // rows. `single_line`: one row, line feeds shown as spaces, no wrapping. `right_to_left`: the
    // direction of a line without a strong character (an empty one too), the others taking their
    // first strong character's; a right-to-left line of several rows stands at the right.
    // With `change`, the text is taken to differ from the last one only between the kept ends, so
    // that the texts are not compared.
    void update(Fonts& fonts, std::string_view text, const FontId& font, float wrap_width, bool single_line,
                bool right_to_left = false, const std::optional<EditChange>& change = std::nullopt);

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] float height() const { return height_; }
    [[nodiscard]] float width() const { return width_; }
    [[nodiscard]] float row_height() const { return font_.size; }
    [[nodiscard]] std::size_t length() const { return length_; }

    [[nodiscard]] EditRowInfo row_starting_at(std::size_t first_char) const override;
    [[nodiscard]] std::size_t row_first_of(std::size_t character) const override { return row_span(character).first; }
    [[nodiscard]] float char_width(std::size_t row_first, std::size_t index_in_row) const override;
    [[nodiscard]] float caret_x(std::size_t character) const override { return caret_rect(character).min.x; }
    [[nodiscard]] std::size_t nearest_in_row(std::size_t row_first, float x) const override;

    // The caret before this character, relative to the text's top-left corner, where the glyphs
    // are drawn. Between two characters of different directions it stands beside the one running
    // as `typed` (the text typed last, or the side clicked), else beside the one running as its line.
    [[nodiscard]] Rect caret_rect(std::size_t character, std::optional<bool> typed = std::nullopt) const;
    // The caret nearest to a point relative to the text's top-left corner.
    [[nodiscard]] EditHit hit(Vec2 point) const;
    // The row holding this character: its first character and the one after its last (the line
    // feed that ends a line not counted).
    [[nodiscard]] std::pair<std::size_t, std::size_t> row_span(std::size_t character) const;
    // The rectangles of a selection within the vertical range [top, bottom): one for each stretch of
    // a row whose glyphs stand side by side (a row changing direction inside the selection has
    // several).
    void selection_rects(std::size_t from, std::size_t to, float top, float bottom, std::vector<Rect>& out) const;
    // Paints the rows that meet the painter's clip, the text's top-left corner at origin.
    void paint(Painter& painter, Vec2 origin, Rgba colour) const;
    // How many characters have their glyphs laid now, beyond the rows every line keeps.
    [[nodiscard]] std::size_t laid_characters() const;
    // The bytes of text measured or laid so far (each shaping or row measurement counted), for
    // telling what a change costs.
    [[nodiscard]] std::uint64_t measured_bytes() const { return measured_bytes_; }
    // The lines whose rows are estimated, not yet measured.
    [[nodiscard]] std::size_t estimated_lines() const;
    // Counts the changes of the text the layout was brought to.
    [[nodiscard]] std::uint64_t revision() const { return revision_; }
    // What the last of them changed (all of it when the layout was made again).
    [[nodiscard]] EditChange last_change() const { return last_change_; }

private:
    struct Row {
        std::uint32_t first = 0;  // characters, relative to the piece
        std::uint32_t count = 0;
        std::uint32_t byte = 0;  // where it begins, relative to the piece
        float y = 0;  // relative to the line
        float height = 0;
        float width = 0;
        bool right_to_left = false;
        friend bool operator==(const Row&, const Row&) = default;
    };
    // Where a character's glyph stands, relative to the line's left: the caret before it (`lead`:
    // its left edge if it runs left to right, else its right edge) and after it (`trail`).
    struct Place {
        float lead = 0;
        float trail = 0;
        std::uint8_t level = 0;  // bidi embedding level: odd runs right to left
    };
    // How far a row's glyphs reach, and whether its characters change direction.
    struct RowExtent {
        float left = 0;
        float right = 0;
        bool mixed = false;
    };
    // Where each character of a line stands and the galleys that draw it: laid only once the line
    // is painted or asked about, so that a long text lays out only what is looked at.
    struct Detail {
        std::vector<Place> places;  // each character of the line, in logical order
        std::vector<RowExtent> rows;
        std::vector<std::pair<Vec2, std::shared_ptr<const Galley>>> galleys;
    };
    // How a whole line is laid, whichever piece of it is measured: its direction, and whether it is
    // plain ASCII (broken after spaces) or broken by the Unicode rules.
    struct LineStyle {
        bool right_to_left = false;
        bool ascii = true;
        friend bool operator==(const LineStyle&, const LineStyle&) = default;
    };
    // The rows of a piece of a line (a whole line unless it is long).
    struct Line {
        std::vector<Row> rows;
        std::uint32_t chars = 0;
        float height = 0;
        float width = 0;  // of its widest row
        LineStyle style;
        bool ascii = true;  // its own bytes
        // Its single row stands for rows not measured yet, of about this height.
        bool estimated = false;
        bool missing = false;
        std::uint64_t generation = 0;
        mutable std::unique_ptr<const Detail> detail;
        mutable std::uint64_t used = 0;  // the update after which its detail was last looked at
    };
    struct Placed {
        std::size_t begin = 0;  // bytes of the line in the text, its line feed not included
        std::size_t end = 0;
        std::size_t first_char = 0;
        float y = 0;
        Line line;
        bool continued = false;  // the next piece goes on with its line, no line feed between
    };
    // A glyph of the row being broken while a line is measured.
    struct Pen {
        float x = 0;
        float advance = 0;
        std::uint32_t chars_through = 0;  // the line's characters that start at or before it
    };

    [[nodiscard]] Line measure_line(Fonts& fonts, std::string_view text, LineStyle style) const;
    // The rows of a line's text from `from` (a row start) on: to the line's end when it is near,
    // else a piece of about `piece_bytes` that ends at a row start.
    [[nodiscard]] Placed measure_piece(Fonts& fonts, std::size_t from, std::size_t line_end, LineStyle style) const;
    // Ends the piece before its row `row`, which the next piece begins with.
    void end_before_row(Placed& piece, std::size_t row) const;
    // The pieces of a line from `from` to its end; stops early where `sync` says a row start is one
    // already measured (the bytes from there on kept).
    template <typename Sync>
    void measure_pieces(Fonts& fonts, std::size_t from, std::size_t line_end, LineStyle style, std::vector<Placed>& out,
                        Sync&& sync) const;
    // A line left as one estimated piece.
    [[nodiscard]] Placed estimated_line(std::size_t begin, std::size_t end) const;
    // Measures the estimated line at this index, its pieces put in its place.
    void measure_estimated(std::size_t index) const;
    // Measures the estimated lines meeting the vertical range, and the one holding the character.
    void measure_around_y(float top, float bottom) const;
    void measure_around_char(std::size_t character) const;
    // Plain ASCII lines are measured without laying their glyphs, as the layout would break them.
    void measure_left_to_right(Fonts& fonts, std::string_view text, Line& line) const;
    // How a line is laid: right to left (standing at the right, never in a single line), plain ASCII.
    [[nodiscard]] LineStyle style_of(std::string_view line) const;
    [[nodiscard]] LayoutJob line_job(std::string_view text, LineStyle style) const;
    [[nodiscard]] static std::vector<float> advances_of(const Galley& galley, std::string_view text,
                                                        const std::vector<std::uint32_t>& starts);
    // The rows of a line's galley; with `detail`, where each character stands on them and the
    // galleys that draw them (a right-to-left line's rows each a galley of its own, at the right).
    void rows_of(Fonts& fonts, const Galley& galley, std::string_view text, bool right_to_left, Line& line,
                 Detail* detail) const;
    [[nodiscard]] std::unique_ptr<const Detail> lay_line(Fonts& fonts, std::string_view text, const Line& line) const;
    [[nodiscard]] const Detail& detail_of(const Placed& placed) const;
    void relay_all(Fonts& fonts);
    // Lays again what lies between the kept start and end of the new text (already in `text_`).
    void relay_change(Fonts& fonts, std::size_t kept_start, std::size_t old_changed_end, std::size_t new_changed_end);
    // Drops the details of lines not looked at in the last two updates, once more
    // characters than a screenful or two are laid, so that scrolling through a long text does
    // not keep every line it passed.
    void evict_details();
    void place(std::size_t from = 0) const;
    [[nodiscard]] std::size_t line_of_char(std::size_t character) const;
    // The row of a line holding a caret before this character of it (the last row at its end).
    [[nodiscard]] static std::size_t row_in_line(const Line& line, std::size_t in_line);
    [[nodiscard]] std::size_t line_at_y(float y) const;
    // Where a caret stands on a row of an empty line, or of one whose glyphs are not laid.
    [[nodiscard]] float empty_row_x(const Row& row) const;
    [[nodiscard]] float x_of(const Detail& detail, const Line& line, std::size_t row, std::size_t index_in_line,
                             std::optional<bool> typed) const;
    [[nodiscard]] EditHit hit_in_row(const Placed& placed, std::size_t row, float x) const;

    std::string text_;
    FontId font_;
    float wrap_width_ = -1;
    bool single_line_ = false;
    bool right_to_left_ = false;
    bool laid_ = false;
    // Pieces of lines in order; estimated lines are measured (split into pieces) when looked at.
    mutable std::vector<Placed> lines_;
    mutable float height_ = 0;
    mutable float width_ = 0;
    mutable std::size_t length_ = 0;
    mutable std::uint64_t measured_bytes_ = 0;
    // Measured widths and characters, for estimating the rows of lines not measured.
    mutable double measured_width_ = 0;
    mutable double measured_chars_ = 0;
    std::uint64_t revision_ = 0;
    EditChange last_change_;
    // The fonts of the last update, for laying out lines when they are first looked at; the
    // layout lives in the memory of the context that owns them.
    Fonts* fonts_ = nullptr;
    mutable std::vector<Pen> pens_;
    std::uint64_t updates_ = 0;
    // Characters laid since the last eviction (lines since changed included), and the update from
    // which to look for details to drop again.
    mutable std::size_t laid_chars_ = 0;
    std::uint64_t next_eviction_ = 0;
    // The advances of the ASCII characters in the edit's font as the layout gives them (0 not
    // asked yet, 1 with a glyph, 2 without), kept while the font and the fonts' generation stay.
    struct AsciiAdvances {
        FontId font;
        std::uint64_t generation = 0;
        std::array<float, 128> advance{};
        std::array<std::uint8_t, 128> known{};
    };
    mutable AsciiAdvances ascii_;
};

}  // namespace vellumary::toolkit
