// The laid-out text of a text edit: its lines wrapped at the edit's width into rows of galleys,
// right-to-left lines standing at the right, and where each character's glyph is drawn for the
// caret, the selection and the pointer. Kept between frames; only the lines a change touched are measured
// again, and only the lines looked at are laid out.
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

class EditLayout : public EditRows {
public:
    // Brings the layout to this text; a line whose text, font and width are as before keeps its
    // rows. `single_line`: one row, line feeds shown as spaces, no wrapping. `right_to_left`: the
    // direction of a line without a strong character (an empty one too), the others taking their
    // first strong character's; a right-to-left line of several rows stands at the right.
    void update(Fonts& fonts, std::string_view text, const FontId& font, float wrap_width, bool single_line,
                bool right_to_left = false);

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

private:
    struct Row {
        std::uint32_t first = 0;  // characters, relative to the line
        std::uint32_t count = 0;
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
    struct Line {
        std::vector<Row> rows;
        std::uint32_t chars = 0;
        float height = 0;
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
    };
    // A glyph of the row being broken while a line is measured.
    struct Pen {
        float x = 0;
        float advance = 0;
        std::uint32_t chars_through = 0;  // the line's characters that start at or before it
    };

    [[nodiscard]] Line measure_line(Fonts& fonts, std::string_view text) const;
    // Plain ASCII lines are measured without laying their glyphs, as the layout would break them.
    void measure_left_to_right(Fonts& fonts, std::string_view text, Line& line) const;
    // Whether a line runs right to left and stands at the right (a single line never does).
    [[nodiscard]] bool stands_right_to_left(std::string_view text) const;
    [[nodiscard]] LayoutJob line_job(std::string_view text, bool right_to_left) const;
    [[nodiscard]] static std::vector<float> advances_of(const Galley& galley, std::string_view text,
                                                        const std::vector<std::uint32_t>& starts);
    // The rows of a line's galley; with `detail`, where each character stands on them and the
    // galleys that draw them (a right-to-left line's rows each a galley of its own, at the right).
    void rows_of(Fonts& fonts, const Galley& galley, std::string_view text, bool right_to_left, Line& line,
                 Detail* detail) const;
    [[nodiscard]] std::unique_ptr<const Detail> lay_line(Fonts& fonts, std::string_view text, const Line& line) const;
    [[nodiscard]] const Detail& detail_of(const Placed& placed) const;
    void relay_all(Fonts& fonts);
    // Drops the details of lines not looked at in the last two updates, once more
    // characters than a screenful or two are laid, so that scrolling through a long text does
    // not keep every line it passed.
    void evict_details();
    void place();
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
    std::vector<Placed> lines_;
    float height_ = 0;
    float width_ = 0;
    std::size_t length_ = 0;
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
