/*
 * Cuts a range of UTF-8 text into consecutive runs of one script, bidi level and font. The range
 * is first decoded into characters with their scripts settled, then walked cluster by cluster: the
 * caller's chooser names the fonts, and each character either lengthens the last run or starts
 * another. Script and level come from a cluster's first character, so only a change of font can
 * split a cluster.
 */
#include "src/display/toolkit/runs.h"

#include <harfbuzz/hb.h>

#include <algorithm>

#include "src/display/toolkit/text.h"

namespace vellumary::toolkit {
namespace {

bool has_own_script(hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

struct Character {
    std::size_t byte = 0;
    char32_t code = 0;
    hb_script_t script = HB_SCRIPT_COMMON;
};

// Scripts with Common and Inherited resolved: each takes the last real script before it, and
// those before the first real script take that one.
std::vector<Character> characters_of(std::string_view text, std::size_t begin, std::size_t end) {
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    std::vector<Character> out;
    hb_script_t last = HB_SCRIPT_COMMON;
    for (std::size_t i = begin; i < end;) {
        const std::size_t at = i;
        const char32_t c = decode_utf8(text, i);
        hb_script_t s = hb_unicode_script(unicode, c);
        if (has_own_script(s)) {
            if (!has_own_script(last)) {
                // Happens once at most, at the first character with a script of its own: in "1a"
                // the digit is stored as Common and turns Latin when the letter arrives.
                for (auto& before : out) before.script = s;
            }
            last = s;
        } else {
            s = last;
        }
        out.push_back({at, c, s});
    }
    return out;
}

}  // namespace

bool continues_cluster(char32_t c) {
    if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
    if ((c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || c == 0x20E3) return true;
    // The category alone would not do: the joiner and the tags are format characters and the emoji
    // modifiers are symbols, so they are matched by number above.
    const auto category = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
    return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

std::vector<TextRun> split_runs(std::string_view text, std::size_t begin, std::size_t end,
                                std::span<const std::uint8_t> levels, const FontChooser& choose) {
    end = std::min(end, text.size());
    std::vector<TextRun> runs;
    if (begin >= end) return runs;
    const auto chars = characters_of(text, begin, end);
    std::u32string cluster;
    std::vector<std::uint16_t> fonts;
    for (std::size_t first = 0; first < chars.size();) {
        // A cluster: its base and every character that continues it or follows a joiner.
        std::size_t last = first + 1;
        while (last < chars.size() && (chars[last - 1].code == 0x200D || continues_cluster(chars[last].code))) ++last;
        cluster.clear();
        for (std::size_t k = first; k < last; ++k) cluster.push_back(chars[k].code);
        fonts.assign(cluster.size(), 0);
        // Before the first run the chooser is given 0xFFFF in place of a font. Entries it leaves
        // alone stay 0, the chain's first place.
        if (choose) choose(cluster, runs.empty() ? std::uint16_t{0xFFFF} : runs.back().font, fonts);
        const Character& base = chars[first];
        // Levels are counted from `begin`, not from the start of the text; a byte beyond them
        // takes level 0.
        const std::uint8_t level = base.byte - begin < levels.size() ? levels[base.byte - begin] : 0;
        const auto script = static_cast<std::uint32_t>(base.script);
        for (std::size_t k = first; k < last; ++k) {
            // A character reaches to the next one's first byte and the last to `end`, so the runs
            // leave no gaps: "aé" gives [0, 1) and [1, 3).
            const std::size_t next = k + 1 < chars.size() ? chars[k + 1].byte : end;
            const std::uint16_t font = fonts[k - first];
            if (!runs.empty() && runs.back().script == script && runs.back().level == level && runs.back().font == font) {
                runs.back().end = next;
            } else {
                runs.push_back({chars[k].byte, next, script, level, font});
            }
        }
        first = last;
    }
    return runs;
}

}  // namespace vellumary::toolkit
