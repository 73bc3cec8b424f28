#include "core/translate/lang.h"

#include "core/base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>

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

namespace {

constexpr UChar32 capital_i_with_dot = 0x130;  // lower case: "i" and a combining dot above
constexpr std::string_view i_with_dot = "i\u0307";
constexpr UChar32 capital_sigma = 0x3A3;  // lower case: by the letters around it

// The root locale's full lower-casing over the whole text, through UTF-16.
std::string to_lower_in_utf16(std::string_view text) {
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

// The same lower-casing one character at a time, in UTF-8: in the root locale the full mapping
// is the simple one for every character but the dotted capital I (two characters) and the
// capital sigma (final or not by its neighbours). None for a text with a capital sigma. The
// result takes no more room than the text unless its lower case is longer.
std::optional<std::string> to_lower_by_character(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t written = 0;
    bool grown = false;
    const auto room_for = [&](std::size_t bytes) {
        if (out.size() - written >= bytes) return;
        out.resize(std::max(out.size() * 2, written + bytes));
        grown = true;
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            room_for(1);
            out[written++] = ascii_lower(static_cast<char>(bytes[i++]));
            continue;
        }
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (c == capital_sigma) return std::nullopt;
        if (c == capital_i_with_dot) {
            room_for(i_with_dot.size());
            written += i_with_dot.copy(out.data() + written, i_with_dot.size());
            continue;
        }
        const UChar32 lower = u_tolower(c);
        room_for(static_cast<std::size_t>(U8_LENGTH(lower)));
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(out.data()), written, lower);
    }
    out.resize(written);
    if (grown) out.shrink_to_fit();
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    if (auto lowered = to_lower_by_character(text)) return std::move(*lowered);
    return to_lower_in_utf16(text);
}

}  // namespace vellumary::lang
