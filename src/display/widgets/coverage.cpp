/*
 * Checks a text character by character against the font map and stops at the first one that the
 * embedded fonts lack.
 */
#include "src/display/widgets/coverage.h"

#include <algorithm>

#include "src/display/toolkit/text.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {

bool covered_by_embedded_fonts(std::string_view text, const toolkit::CharacterMap& map) {
    for (std::size_t i = 0; i < text.size();) {
        // decode_utf8 moves i past the character it reads, which is why the loop has no step of
        // its own.
        const auto found = map.find(toolkit::decode_utf8(text, i));
        if (found == map.end()) return false;
        const auto& fonts = found->second;
        if (std::ranges::none_of(fonts, [](const std::string& f) { return f == FONT_REGULAR || f == FONT_STRONG; })) return false;
    }
    return true;
}

}  // namespace vellumary::widgets
