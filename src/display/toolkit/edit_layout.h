// The laid-out text of a text edit: its lines wrapped at the edit's width into rows of galleys,
// right-to-left lines in display order, and where each character stands for the caret, the
// selection and the pointer. Kept between frames; only the lines a change touched are measured
// again, and only the lines looked at are laid out.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/display/toolkit/edit_engine.h"
#include "src/display/toolkit/shapes.h"
#include "src/display/toolkit/text.h"

namespace vellumary::toolkit {

class EditLayout : public EditRows {
public:
    // Brings the layout to this text; a line whose text, font and width are as before keeps its
    // rows. `single_line`: one row, line feeds shown as spaces, no wrapping.
    void update(Fonts& fonts, std::string_view text, const FontId& font, float wrap_width, bool single_line);

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] float height() const { return height_; }
    [[nodiscard]] float width() const { return width_; }
    [[nodiscard]] float row_height() const { return font_.size; }
    [[nodiscard]] std::size_t length() const { return length_; }

    [[nodiscard]] EditRowInfo row_starting_at(std::size_t first_char) const override;
    [[nodiscard]] std::size_t row_first_of(std::size_t character) const override { return row_span(character).first; }
    [[nodiscard]] float char_width(std::size_t row_first, std::size_t index_in_row) const override;

    // The caret before this character, relative to the text's top-left corner.
    [[nodiscard]] Rect caret_rect(std::size_t character) const;
    // The character nearest to a point relative to the text's top-left corner.
    [[nodiscard]] std::size_t hit(Vec2 point) const;
    // The row holding this character: its first character and the one after its last (the line
    // feed that ends a line not counted).
    [[nodiscard]] std::pair<std::size_t, std::size_t> row_span(std::size_t character) const;
    // The rectangles of a selection, one per row, within the vertical range [top, bottom).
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
    // Where each character of a line stands and the galleys that draw it: laid only once the line
    // is painted or asked about, so that a long text lays out only what is looked at.
    struct Detail {
        std::vector<float> x;  // each character's offset from its row's start, in logical order
        std::vector<float> advance;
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
    [[nodiscard]] LayoutJob line_job(std::string_view text) const;
    [[nodiscard]] static std::vector<float> advances_of(const Galley& galley, std::string_view text,
                                                        const std::vector<std::uint32_t>& starts);
    void rows_of(const Galley& galley, std::string_view text, Line& line, Detail* detail) const;
    // Measures a line holding right-to-left text, and lays it too when `detail` is given.
    void right_to_left(Fonts& fonts, std::string_view text, Line& line, Detail* detail) const;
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
    [[nodiscard]] float caret_x(const Detail& detail, const Row& row, std::size_t index_in_line) const;

    std::string text_;
    FontId font_;
    float wrap_width_ = -1;
    bool single_line_ = false;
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
