// The laid-out text of a text edit: its lines wrapped at the edit's width into rows of galleys,
// right-to-left lines in display order, and where each character stands for the caret, the
// selection and the pointer. Kept between frames; only the lines a change touched are laid again.
#pragma once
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

private:
    struct Row {
        std::uint32_t first = 0;  // characters, relative to the line
        std::uint32_t count = 0;
        float y = 0;  // relative to the line
        float height = 0;
        float width = 0;
        bool right_to_left = false;
    };
    struct Line {
        std::vector<Row> rows;
        std::vector<float> x;  // each character's offset from its row's start, in logical order
        std::vector<float> advance;
        std::vector<std::pair<Vec2, std::shared_ptr<const Galley>>> galleys;
        std::uint32_t chars = 0;
        float height = 0;
        bool missing = false;
        std::uint64_t generation = 0;
    };
    struct Placed {
        std::size_t begin = 0;  // bytes of the line in the text, its line feed not included
        std::size_t end = 0;
        std::size_t first_char = 0;
        float y = 0;
        std::shared_ptr<const Line> line;
    };

    [[nodiscard]] std::shared_ptr<const Line> lay_line(Fonts& fonts, std::string_view text) const;
    void relay_all(Fonts& fonts);
    void place();
    [[nodiscard]] std::size_t line_of_char(std::size_t character) const;
    [[nodiscard]] std::size_t line_at_y(float y) const;
    [[nodiscard]] float caret_x(const Line& line, const Row& row, std::size_t index_in_line) const;

    std::string text_;
    FontId font_;
    float wrap_width_ = -1;
    bool single_line_ = false;
    bool laid_ = false;
    std::vector<Placed> lines_;
    float height_ = 0;
    float width_ = 0;
    std::size_t length_ = 0;
};

}  // namespace vellumary::toolkit
