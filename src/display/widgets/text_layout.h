// Text layout helpers: the program's fixed text styles, measuring, shortening with "…", wrapping
// with right-to-left lines in display order, painting of wrapped lines and the text hash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/providers/catalog.h"
#include "src/display/bidi.h"
#include "src/display/toolkit/shapes.h"
#include "src/display/toolkit/text.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::widgets {

using toolkit::FontId;
using toolkit::Galley;
using toolkit::Rgba;
using toolkit::Vec2;

inline constexpr std::string_view ELLIPSIS = "\u2026";
inline constexpr float MUTED_LETTER_SPACING = 0.9f;
// The maker badge: 9 px inset, the 24 px logo, 6 px gap before the name, 13 px after it.
inline constexpr float BADGE_NAME_LEFT = 39;
inline constexpr float BADGE_EXTRA_WIDTH = 52;

[[nodiscard]] FontId strong(float size);
[[nodiscard]] FontId regular(float size);

struct WrappedLine {
    std::shared_ptr<const Galley> galley;
    bool right_to_left = false;
};

// The lines of a wrapped text. A text without right-to-left characters is one galley that the
// layout wraps, held in place, so that a text shown every frame allocates nothing.
class WrappedLines {
public:
    WrappedLines() = default;
    explicit WrappedLines(WrappedLine only) : only_(std::move(only)) {}
    explicit WrappedLines(std::vector<WrappedLine> lines) : lines_(std::move(lines)) {}

    [[nodiscard]] std::span<const WrappedLine> view() const {
        return lines_.empty() ? std::span(&only_, only_.galley ? 1 : 0) : std::span(lines_);
    }
    operator std::span<const WrappedLine>() const { return view(); }  // NOLINT: passed wherever lines are read
    [[nodiscard]] auto begin() const { return view().begin(); }
    [[nodiscard]] auto end() const { return view().end(); }
    [[nodiscard]] std::size_t size() const { return view().size(); }
    [[nodiscard]] bool empty() const { return view().empty(); }
    [[nodiscard]] const WrappedLine& operator[](std::size_t i) const { return view()[i]; }

private:
    WrappedLine only_;
    std::vector<WrappedLine> lines_;
};

toolkit::Response label(toolkit::Ui& ui, std::string_view text, const FontId& font, Rgba colour);
[[nodiscard]] std::pair<Vec2, std::shared_ptr<const Galley>> small_galley(toolkit::Fonts& fonts, toolkit::Rect badge,
                                                                          std::string_view name);
[[nodiscard]] std::shared_ptr<const Galley> tiny_label_job(toolkit::Context& context, std::string_view text,
                                                           Rgba colour, float letter_spacing);
// 0.9 px when every letter is Latin, Greek or Cyrillic (and for a text without letters), else 0.
[[nodiscard]] float muted_letter_spacing(std::string_view text);
[[nodiscard]] std::shared_ptr<const Galley> muted_line(toolkit::Context& context, const toolkit::Style& style,
                                                       std::string_view text);
[[nodiscard]] float small_label_width(toolkit::Fonts& fonts, std::string_view name);
[[nodiscard]] float label_width(toolkit::Fonts& fonts, std::string_view text, float padding);
[[nodiscard]] float tiny_label_width(toolkit::Fonts& fonts, std::string_view text);
[[nodiscard]] float text_width(toolkit::Fonts& fonts, const FontId& font, std::string_view text);
// text_width with the fonts and the font captured, as the wrapping measures.
[[nodiscard]] bidi::Measure text_measure(toolkit::Fonts& fonts, FontId font);
[[nodiscard]] WrappedLines wrapped_text(toolkit::Fonts& fonts, std::string_view text, const FontId& font, float width);
float paint_lines(toolkit::Painter& painter, toolkit::Rect rect, float top, std::span<const WrappedLine> lines, Rgba colour);
[[nodiscard]] std::string elide_to_width(toolkit::Fonts& fonts, std::string_view text, float width, const FontId& font);
// Whether the text needs cutting to fit `width`; if so, elide_to_width's text is written over `out`,
// so that a text that fits is shown without a copy and cut ones reuse one buffer.
[[nodiscard]] bool cut_to_width(toolkit::Fonts& fonts, std::string_view text, float width, const FontId& font,
                                std::string& out);
[[nodiscard]] std::string fit_caption(toolkit::Fonts& fonts, std::string_view text, float width);
// A one-line label's galley (a line feed in it drawn as a space), looked up without building a job.
[[nodiscard]] std::shared_ptr<const Galley> layout_line(toolkit::Fonts& fonts, std::string_view text, const FontId& font,
                                                        Rgba colour);
[[nodiscard]] std::uint64_t text_hash(std::string_view text);
// The text's lines at each "\n" (a "\r" before it dropped), without the blank ones; the others
// stay as they are, spaces included.
[[nodiscard]] std::vector<std::string> split_lines(std::string_view text);
// Whether `lines` are what split_lines gives for the text, found without copying it.
[[nodiscard]] bool are_lines_of(std::span<const std::string> lines, std::string_view text);
void paint_galley_faded(toolkit::Painter& painter, Rgba copy_colour, float offset, Vec2 pos,
                        const std::shared_ptr<const Galley>& galley, Rgba colour);
// The model a provider row shows: its own model when set, for Ollama the suggested model, else
// the catalogue's default (the middle choice for one that chooses by memory) or its shown name.
[[nodiscard]] std::string effective_model_name(const std::optional<std::string>& row_model,
                                               const ProviderInfo& entry, std::string_view suggested_ollama_model);

}  // namespace vellumary::widgets
