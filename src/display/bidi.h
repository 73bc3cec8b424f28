// Right-to-left text display: display-order copies of texts for a renderer that draws left to right,
// and greedy word wrapping that gives each line in logical and in display order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UBiDi;

namespace vellumary::bidi {

// A text in display order: the caller's text itself when nothing needed reordering (it must
// outlive this value then), else an own copy.
class Visual {
public:
    explicit Visual(std::string_view unchanged) : borrowed_(unchanged) {}
    explicit Visual(std::string reordered) : owned_(std::move(reordered)) {}
    [[nodiscard]] std::string_view text() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
    [[nodiscard]] bool reordered() const { return owned_.has_value(); }
    operator std::string_view() const { return text(); }  // NOLINT: used wherever a text is expected

private:
    std::string_view borrowed_;
    std::optional<std::string> owned_;
};

struct WrappedLine {
    std::string logical;
    std::string visual;
    std::size_t start = 0;  // byte offset of the line's first character in the wrapped text
    bool rtl = false;
    friend bool operator==(const WrappedLine&, const WrappedLine&) = default;
};

// The width in px of a piece of text in the caller's font.
using Measure = std::function<float(std::string_view)>;

// The UAX #9 analysis of a text, made once and reused for each of its lines.
class Analysis {
public:
    explicit Analysis(std::string_view text);
    ~Analysis();
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    struct Paragraph {
        std::size_t begin = 0;  // byte range in the text, its separator included
        std::size_t end = 0;
        std::uint8_t level = 0;
    };
    [[nodiscard]] const std::vector<Paragraph>& paragraphs() const { return paragraphs_; }
    [[nodiscard]] std::string_view text() const { return text_; }

private:
    friend std::string reorder_line(const Analysis&, std::size_t, std::size_t);
    [[nodiscard]] std::size_t unit_of_byte(std::size_t byte) const;
    void reorder_within_paragraph(std::size_t begin, std::size_t end, std::string& out) const;

    std::string_view text_;
    std::vector<char32_t> chars_;
    std::vector<std::uint32_t> char_byte_;   // byte offset of each character, and the text's end
    std::vector<std::uint32_t> char_of_unit_;  // UTF-16 unit -> character index, and the end
    std::vector<std::uint32_t> unit_of_char_;  // character index -> UTF-16 unit, and the end
    std::u16string units_;
    std::vector<Paragraph> paragraphs_;
    struct Closer {
        void operator()(UBiDi* b) const;
    };
    std::unique_ptr<UBiDi, Closer> para_;
};

// Whether some character of the text has bidi class R or AL (ill-formed bytes count as U+FFFD).
[[nodiscard]] bool has_right_to_left(std::string_view text);

// How many characters of the text are strongly right to left (class R or AL) and strongly left
// to right (class L).
struct StrongCounts {
    std::size_t right_to_left = 0;
    std::size_t left_to_right = 0;
};
[[nodiscard]] StrongCounts strong_counts(std::string_view text);

// Whether the first character of class L, R or AL runs right to left; false without one.
[[nodiscard]] bool starts_right_to_left(std::string_view text);

// Whether the first (the last) character of class L, R or AL runs right to left; none without one.
[[nodiscard]] std::optional<bool> first_strong_right_to_left(std::string_view text);
[[nodiscard]] std::optional<bool> last_strong_right_to_left(std::string_view text);

[[nodiscard]] Visual visual_order(std::string_view text);

// The embedding level of every byte of one paragraph (odd: right to left), with the paragraph's
// own level: right to left when asked, else from its first strong character.
struct ByteLevels {
    std::vector<std::uint8_t> levels;
    std::uint8_t paragraph = 0;
};
[[nodiscard]] ByteLevels byte_levels(std::string_view paragraph, std::optional<bool> right_to_left = std::nullopt);

// One line, a byte range of the analysed text, in display order; the paragraph level comes with
// the analysis. A line reaching over a paragraph separator is reordered paragraph by paragraph.
[[nodiscard]] std::string reorder_line(const Analysis& analysis, std::size_t begin, std::size_t end);

[[nodiscard]] std::vector<WrappedLine> wrap_paragraph(std::string_view paragraph, std::size_t offset,
                                                      float max_width, const Measure& measure);

[[nodiscard]] std::vector<WrappedLine> wrap_lines(std::string_view text, float max_width, const Measure& measure);

// Helpers shared with the widgets.
[[nodiscard]] bool is_wrap_space(char32_t c);
[[nodiscard]] bool is_word_character(char32_t c);
[[nodiscard]] char32_t mirrored(char32_t c);

}  // namespace vellumary::bidi
