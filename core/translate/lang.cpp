#include "core/translate/lang.h"

#include "core/base/unicode.h"

#include <unicode/ustring.h>

#include <algorithm>

namespace vellumary::lang {

std::string_view primary_subtag(std::string_view code) {
    return unicode::trim(code.substr(0, code.find_first_of("_-")));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string to_lower(std::string_view text) {
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ascii_lower(text);
    const std::u16string wide = unicode::to_utf16(text);
    std::u16string lowered(wide.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written =
            u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                         reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lowered.assign(static_cast<std::size_t>(written), u'\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        lowered.resize(static_cast<std::size_t>(written));
        return unicode::to_utf8(lowered);
    }
    return std::string(text);
}

}  // namespace vellumary::lang
