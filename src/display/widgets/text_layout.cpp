/*
 * Measures, wraps, shortens and paints the widgets' text, and also splits it into lines, hashes it
 * and picks the model name to show. Measuring goes through the toolkit's layout: width_of serves
 * the label widths, the bidi wrapping and both ways of shortening with an ellipsis. Text holding
 * right-to-left characters is broken into lines by the bidi code and each line laid out by itself,
 * while other text is wrapped by the toolkit. split_lines and are_lines_of share each_line, so
 * they agree on what counts as a line.
 */
#include "src/display/widgets/text_layout.h"

#include <unicode/uchar.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/base/unicode.h"
#include "src/display/toolkit/galley_cache.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {
namespace {

using toolkit::LayoutJob;

constexpr float unbounded = std::numeric_limits<float>::infinity();

// A range of code points, both ends included.
struct Block {
    char32_t first;
    char32_t last;
};
// Scripts whose captions read well with extra letter spacing: Latin, Greek and Cyrillic.
constexpr std::array<Block, 10> spaced_blocks{{
    {0x00C0, 0x024F},
    {0x1E00, 0x1EFF},
    {0x2C60, 0x2C7F},
    {0xA720, 0xA7FF},
    {0x0370, 0x03FF},
    {0x1F00, 0x1FFF},
    {0x0400, 0x052F},
    {0x2DE0, 0x2DFF},
    {0xA640, 0xA69F},
    {U'A', U'Z'},
}};

// Digits, spaces and punctuation outside the table give false too; muted_letter_spacing therefore
// asks only about characters that are letters.
bool spaced_letter(char32_t c) {
    if (c >= U'a' && c <= U'z') return true;
    for (const auto& b : spaced_blocks) {
        if (c >= b.first && c <= b.last) return true;
    }
    return false;
}

std::shared_ptr<const Galley> lay(toolkit::Fonts& fonts, LayoutJob job) { return toolkit::layout(fonts, std::move(job)); }

float width_of(toolkit::Fonts& fonts, std::string_view text, const FontId& font) {
    return toolkit::layout_simple(fonts, text, font, toolkit::placeholder_colour)->size().x;
}

// Byte offsets of every character boundary, the text's end included.
std::vector<std::size_t> boundaries(std::string_view text) {
    // Entry k is the byte length of the first k characters: "aé" gives 0, 1, 3. There is one entry
    // more than there are characters, and an empty text gives just 0.
    std::vector<std::size_t> out;
    out.reserve(text.size() + 1);
    out.push_back(0);
    for (std::size_t i = 0; i < text.size();) {
        (void)toolkit::decode_utf8(text, i);
        out.push_back(i);
    }
    return out;
}

// Written over `out`, so that trying shorter and shorter prefixes reuses one buffer.
const std::string& with_ellipsis(std::string_view prefix, std::string& out) {
    // The result refers to `out` itself, so it holds only until the next call with the same
    // buffer.
    out.assign(prefix);
    out += ELLIPSIS;
    return out;
}

// `b` must lie within 1..63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The running state of SipHash. text_hash passes each 8-byte word through compress, which does one
// round, and runs three more rounds at the end. The constants, the rotations and the order of the
// steps all shape the result, so changing one changes the hashes.
struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace

FontId strong(float size) { return {std::string(FONT_STRONG), size}; }
FontId regular(float size) { return {std::string(toolkit::proportional_family), size}; }

toolkit::Response label(toolkit::Ui& ui, std::string_view text, const FontId& font, Rgba colour) {
    const float available = ui.available_size().x;
    // A NaN width fails the comparison and becomes 1, as does any width below 1.
    const float wrap = available >= 1 ? available : 1;
    auto galley = toolkit::layout_simple(ui.ctx().fonts(), text, font, colour, wrap);
    auto response = ui.allocate_exact_size(galley->size(), toolkit::Sense::hover());
    if (!galley->rows().empty()) {
        auto painter = ui.painter();
        painter.galley(response.rect.min, galley, colour);
    }
    return response;
}

std::pair<Vec2, std::shared_ptr<const Galley>> small_galley(toolkit::Fonts& fonts, toolkit::Rect badge,
                                                            std::string_view name) {
    auto galley = toolkit::layout_simple(fonts, name, strong(13), Rgba::white());
    // Centred by height: a badge from y = 10 to 30 has its centre at 20, so a name 16 high starts
    // at 12.
    const Vec2 pos{badge.min.x + BADGE_NAME_LEFT, badge.center().y - galley->size().y * 0.5f};
    return {pos, std::move(galley)};
}

std::shared_ptr<const Galley> tiny_label_job(toolkit::Context& context, std::string_view text, Rgba colour,
                                             float letter_spacing) {
    return toolkit::layout_simple(context.fonts(), text, strong(11), colour,
                                  toolkit::SimpleLayout{std::numeric_limits<float>::infinity(), letter_spacing});
}

// One letter from another script turns the spacing off for the whole text, since added gaps would
// pull joined scripts such as Arabic apart. "Tab 2" keeps its spacing, because the space and the
// digit are not letters; so does a text without letters, the empty one included.
float muted_letter_spacing(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = toolkit::decode_utf8(text, i);
        if (u_isalpha(static_cast<UChar32>(c)) && !spaced_letter(c)) return 0;
    }
    return MUTED_LETTER_SPACING;
}

std::shared_ptr<const Galley> muted_line(toolkit::Context& context, const toolkit::Style& style, std::string_view text) {
    return tiny_label_job(context, text, current_palette(style).text_muted, muted_letter_spacing(text));
}

float small_label_width(toolkit::Fonts& fonts, std::string_view name) {
    return std::ceil(width_of(fonts, name, strong(13)) + BADGE_EXTRA_WIDTH);
}

float label_width(toolkit::Fonts& fonts, std::string_view text, float padding) {
    const float w = width_of(fonts, text, strong(14)) + 2 * padding;
    // Rounded up so that the text is not short of a fraction: a text 50.3 wide with padding 12
    // gives 74.3 and so 75. A negative sum or NaN gives 0.
    return std::ceil(w > 0 ? w : 0);
}

float tiny_label_width(toolkit::Fonts& fonts, std::string_view text) {
    return std::ceil(width_of(fonts, text, regular(12)) + 19);
}

float text_width(toolkit::Fonts& fonts, const FontId& font, std::string_view text) { return width_of(fonts, text, font); }

bidi::Measure text_measure(toolkit::Fonts& fonts, FontId font) {
    // The font is moved into the closure but `fonts` is held by reference, so the measure must not
    // outlive it.
    return [&fonts, font = std::move(font)](std::string_view text) { return width_of(fonts, text, font); };
}

WrappedLines wrapped_text(toolkit::Fonts& fonts, std::string_view text, const FontId& font, float width) {
    // Without right-to-left characters the result is a single entry whose galley may hold many
    // rows; otherwise there is one entry for each wrapped line. The number of entries is therefore
    // not the number of rows.
    if (!bidi::has_right_to_left(text)) {
        return WrappedLines(WrappedLine{toolkit::layout_simple(fonts, text, font, toolkit::placeholder_colour, width), false});
    }
    std::vector<WrappedLine> out;
    for (auto& line : bidi::wrap_lines(text, width, text_measure(fonts, font))) {
        // No width is given here, as wrap_lines has already broken the text to fit.
        auto job = LayoutJob::simple(std::move(line.logical), font, toolkit::placeholder_colour);
        job.right_to_left = line.rtl;
        out.push_back({lay(fonts, std::move(job)), line.rtl});
    }
    return WrappedLines(std::move(out));
}

float paint_lines(toolkit::Painter& painter, toolkit::Rect rect, float top, std::span<const WrappedLine> lines, Rgba colour) {
    auto clipped = painter.with_clip_rect(rect);
    float y = top;
    for (const auto& line : lines) {
        const Vec2 size = line.galley->size();
        const float x = line.right_to_left ? rect.max.x - size.x : rect.min.x;
        if (!line.galley->rows().empty()) clipped.galley({x, y}, line.galley, colour);
        // Added for lines without rows and lines below the clip too, so the returned height is
        // that of the whole text, not of its visible part.
        y += size.y;
    }
    return y - top;
}

std::string elide_to_width(toolkit::Fonts& fonts, std::string_view text, float width, const FontId& font) {
    std::string cut;
    // `cut` is not written when the text fits, so the original is returned instead.
    if (!cut_to_width(fonts, text, width, font, cut)) return std::string(text);
    return cut;
}

bool cut_to_width(toolkit::Fonts& fonts, std::string_view text, float width, const FontId& font, std::string& out) {
    // Written over the cache's reused job, so that a text shown frame after frame is found
    // without building one.
    LayoutJob& job = fonts.galleys().blank_probe();
    job.text.assign(text);
    job.sections.push_back({0, text.size(), font, toolkit::placeholder_colour, 0});
    // NaN and widths below 1 are laid out at 1. The search below still compares with the width as
    // given.
    job.wrap_width = std::isnan(width) || width < 1 ? 1 : width;
    // With one row that may break anywhere, elided() tells whether the text was too wide, and the
    // glyphs left in the row tell where to begin searching for the cut.
    job.max_rows = 1;
    job.break_anywhere = true;
    const auto galley = toolkit::layout_probe(fonts, job);
    if (!galley->elided()) return false;
    const std::size_t glyphs = galley->rows().empty() ? 0 : galley->rows().front().glyphs.size();
    const auto bounds = boundaries(text);
    // Starts one below the glyph count, capped at the number of characters because the two can
    // differ. With 12 glyphs in the row, 11 characters and the ellipsis are tried first, then 10,
    // until they fit. Testing for fewer than 2 first keeps the subtraction from wrapping below
    // zero.
    std::size_t keep = glyphs < 2 ? 0 : std::min(glyphs - 1, bounds.size() - 1);
    while (keep > 0 && !(width_of(fonts, with_ellipsis(text.substr(0, bounds[keep]), out), font) <= width)) --keep;
    // Written once more because at 0 the loop stops before measuring, and `out` may still hold the
    // attempt with one character. The result is then the ellipsis alone, even if that is wider
    // than the width.
    with_ellipsis(text.substr(0, bounds[keep]), out);
    return true;
}

std::string fit_caption(toolkit::Fonts& fonts, std::string_view text, float width) {
    const FontId font = regular(12.5f);
    const auto galley = toolkit::layout_simple(fonts, text, font, toolkit::placeholder_colour);
    if (galley->size().x <= width) return std::string(text);
    const auto bounds = boundaries(text);
    // In one row, a prefix holding a glyph whose right edge passes the width is wider than it;
    // such candidates are skipped without laying them out (this keeps huge texts cheap).
    std::size_t byte_limit = text.size();
    if (text.find('\n') == std::string_view::npos && !galley->rows().empty() && !bidi::has_right_to_left(text)) {
        for (const auto& g : galley->rows().front().glyphs) {
            if (!(g.x + g.advance <= width)) {
                // The byte of the first glyph that passes the width. A prefix ending exactly there
                // leaves that glyph out and is still tried.
                byte_limit = g.byte;
                break;
            }
        }
    }
    std::string candidate;
    // The whole text has already failed, so candidates start one character shorter: "abcd" tries
    // "abc", "ab" and "a", each with the ellipsis. An empty text starts at 0 and skips the loop.
    for (std::size_t k = bounds.size() - 1; k >= 2; --k) {
        const auto prefix_end = bounds[k - 1];
        if (prefix_end > byte_limit) continue;
        if (width_of(fonts, with_ellipsis(text.substr(0, prefix_end), candidate), font) <= width) return candidate;
    }
    // Not even one character with the ellipsis fits: the caption is left empty, where cut_to_width
    // would give the ellipsis alone.
    return {};
}

namespace {

// The one-line labels of buttons and pickers: a line feed in them is drawn as a space.
constexpr toolkit::SimpleLayout one_line{std::numeric_limits<float>::infinity(), 0, false};

}  // namespace

std::shared_ptr<const Galley> layout_line(toolkit::Fonts& fonts, std::string_view text, const FontId& font, Rgba colour) {
    return toolkit::layout_simple(fonts, text, font, colour, one_line);
}

namespace {

// Calls `take` with each line of the text that holds more than white space, its CR LF or LF
// left out; stops early when `take` gives false.
template <typename Take>
void each_line(std::string_view text, Take&& take) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Only a carriage return before a line feed is dropped, so a last line without a line feed
        // keeps its own. "a\r\n\r\nb" gives "a" and "b", as the middle line is empty.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!unicode::trim(line).empty() && !take(line)) return;
    }
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    each_line(text, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    // A long answer has many lines, kept while it is shown: not the room for up to twice as many.
    lines.shrink_to_fit();
    return lines;
}

bool are_lines_of(std::span<const std::string> lines, std::string_view text) {
    std::size_t count = 0;
    bool same = true;
    each_line(text, [&](std::string_view line) {
        // The count is checked before indexing, since the text may have more lines than the span.
        // The first difference gives false and ends the walk.
        same = count < lines.size() && lines[count] == line;
        ++count;
        return same;
    });
    // The text may also run out first: "a" against "a", "b" leaves `same` true with a count of 1,
    // not 2. Blank text matches an empty span.
    return same && count == lines.size();
}

std::uint64_t text_hash(std::string_view text) {
    SipState s;
    const std::size_t length = text.size() + 1;  // the 0xFF end mark
    auto byte_at = [&](std::size_t i) -> std::uint64_t {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0xFFu;
    };
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t m = 0;
        // The first byte goes lowest whatever the machine's byte order, so the hash is the same on
        // each platform.
        for (int b = 0; b < 8; ++b) m |= byte_at(i + static_cast<std::size_t>(b)) << (8 * b);
        s.compress(m);
    }
    // The top byte holds the length modulo 256, and the at most 7 bytes left over fill those
    // below. "abc" counts as 4 with its end mark and is hashed in this word alone; 7 bytes and the
    // mark fill one whole word, and this one then carries only the length 8.
    std::uint64_t last = static_cast<std::uint64_t>(length & 0xFF) << 56;
    for (int b = 0; i + static_cast<std::size_t>(b) < length; ++b) last |= byte_at(i + static_cast<std::size_t>(b)) << (8 * b);
    s.compress(last);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void paint_galley_faded(toolkit::Painter& painter, Rgba copy_colour, float offset, Vec2 pos,
                        const std::shared_ptr<const Galley>& galley, Rgba colour) {
    if (!galley || galley->rows().empty()) return;
    // Added before the galley itself, so that the shifted copy lies underneath.
    toolkit::TextShape copy{{pos.x, pos.y + offset}, galley, copy_colour, copy_colour};
    painter.add(copy);
    painter.galley(pos, galley, colour);
}

std::string effective_model_name(const std::optional<std::string>& row_model, const ProviderInfo& entry,
                                 std::string_view suggested_ollama_model) {
    // Trimming only decides whether the row names a model; the name is returned as stored, with
    // its surrounding white space.
    if (row_model && !unicode::trim(*row_model).empty()) return *row_model;
    // Tested before the switch, so this entry's own default model is not consulted.
    if (entry.id == "Ollama") return std::string(suggested_ollama_model);
    switch (entry.default_model.kind) {
        case DefaultModel::Kind::One:
            return std::string(entry.default_model.models[0]);
        case DefaultModel::Kind::ByMemory:
            // Takes the second entry, so a ByMemory default needs at least two models.
            return std::string(entry.default_model.models[1]);
        case DefaultModel::Kind::None:
            break;
    }
    // Reached when there is no default model to name: the provider's display name stands in.
    return std::string(entry.display_name);
}

}  // namespace vellumary::widgets
