// The text layout over any bytes: runs, shaping, bidi reordering, wrapping and elision.
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "src/display/toolkit/runs.h"
#include "src/display/toolkit/text.h"

namespace vellumary::fuzz {
namespace {

std::vector<unsigned char> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One chain of installed fonts for joining, reordering and colour scripts; no search of the
// system, so that every run is alike.
toolkit::Fonts& fonts() {
    static const char* const paths[] = {
        "/usr/share/fonts/truetype/manrope/Manrope-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
    };
    static std::vector<std::vector<unsigned char>> bytes;
    static toolkit::Fonts fonts;
    if (bytes.empty()) {
        fonts.set_system_font_lookup(nullptr);
        std::vector<std::string> names;
        for (const char* path : paths) {
            bytes.push_back(file_bytes(path));
            names.emplace_back(path);
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) fonts.add_font(names[i], bytes[i]);
        fonts.set_family(std::string(toolkit::proportional_family), names);
    }
    return fonts;
}

}  // namespace

// The first byte chooses the width (0: none) and the second the row limit, the break rule and the
// paragraphs' direction; the rest is the text.
void text_layout(Bytes bytes) {
    if (bytes.size() < 2) return;
    const std::string_view text = text_of(bytes.subspan(2, std::min<std::size_t>(bytes.size() - 2, 4096)));
    toolkit::LayoutJob job = toolkit::LayoutJob::simple(std::string(text), {std::string(toolkit::proportional_family), 14},
                                                        toolkit::Rgba::white());
    if (bytes[0] != 0) job.wrap_width = 4.0f * bytes[0];
    job.max_rows = bytes[1] & 3;
    job.break_anywhere = (bytes[1] & 4) != 0;
    job.break_on_newline = (bytes[1] & 8) == 0;
    if (bytes[1] & 16) job.right_to_left = (bytes[1] & 32) != 0;
    const auto galley = toolkit::layout(fonts(), job);
    std::size_t previous_end = 0;
    for (const toolkit::Row& row : galley->rows()) {
        require(row.byte_begin <= row.byte_end && row.byte_end <= text.size(), "a row outside the text");
        require(row.byte_begin >= previous_end, "rows out of logical order");
        previous_end = row.byte_end;
        float x = -std::numeric_limits<float>::infinity();
        for (const toolkit::PlacedGlyph& g : row.glyphs) {
            require(g.x >= x, "glyphs out of display order");
            x = g.x;
            const bool mark = g.byte == text.size() && g.byte_end == text.size();
            require(mark || (g.byte < g.byte_end && g.byte_end <= text.size()), "a cluster outside the text");
            require(mark || (g.byte >= row.byte_begin && g.byte_end <= row.byte_end), "a cluster outside its row");
        }
    }
    // The runs tile the text.
    std::size_t at = 0;
    for (const auto& run : toolkit::split_runs(text, 0, text.size(), {}, nullptr)) {
        require(run.begin == at && run.end > run.begin, "runs that do not tile the text");
        at = run.end;
    }
    require(at == text.size(), "runs that stop short");
}

}  // namespace vellumary::fuzz
