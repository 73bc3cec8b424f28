/*
 * Converts, checks, trims and quotes text one code point at a time with ICU's macros, which
 * advance an index past each character they decode. The functions differ in how they treat
 * ill-formed input: conversions put U+FFFD in its place, validation fails, trimming stops there,
 * and the quoted form shows it as the caller chooses. The trim functions return views into the
 * caller's text, which must outlive them.
 */
#include "core/base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace vellumary::unicode {

std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: a sequence of one to three bytes gives one unit, and one of four bytes
    // gives two.
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (U_IS_BMP(c)) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // Code points above U+FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view utf16) {
    std::string out;
    // Only a starting size, since a single unit can need three bytes in UTF-8.
    out.reserve(utf16.size());
    const auto length = static_cast<int32_t>(utf16.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U16_NEXT_OR_FFFD(utf16.data(), i, length, c);
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t written = 0;
        UBool error = false;
        U8_APPEND(buffer, written, U8_MAX_LENGTH, c, error);
        (void)error;  // a valid code point always fits
        out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for an ill-formed sequence.
        if (c < 0) return false;
    }
    return true;
}

bool is_white_space(char32_t code_point) {
    return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::string_view trim_start(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < length) {
        // Decodes on a copy of the index, so that a character which is not white space stays in
        // the result.
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    return utf8.substr(static_cast<size_t>(start));
}

std::string_view trim_end(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    auto end = static_cast<int32_t>(utf8.size());
    while (end > 0) {
        int32_t previous = end;
        UChar32 c = 0;
        // Steps back over a whole character, so the cut never falls inside a multi-byte sequence.
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return utf8.substr(0, static_cast<size_t>(end));
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

namespace {

void append_hex(std::string& out, uint32_t value, std::size_t min_digits) {
    static constexpr std::string_view digits = "0123456789abcdef";
    char reversed[8];
    std::size_t count = 0;
    // Digits come out lowest first and are reversed below. The body runs at least once, so zero
    // still gives a digit; a minimum of 2 turns 5 into "05".
    do {
        reversed[count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0 || count < min_digits);
    while (count > 0) out.push_back(reversed[--count]);
}

// The letter escape of a character a debug form names so, or nothing.
std::string_view letter_escape(UChar32 c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        case '\0': return "\\0";
        default: return {};
    }
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text, IllFormedBytes ill_formed) {
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    for (int64_t offset = 0; offset < length;) {
        const int64_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        // A negative c matches no case in letter_escape, so ill-formed input falls through to the
        // branches below.
        if (const auto letter = letter_escape(c); !letter.empty()) {
            out += letter;
        } else if (c < 0 && ill_formed == IllFormedBytes::Hex) {
            // U8_NEXT may have passed several bytes at once. Going back to the one after start
            // shows each of them: a truncated E2 82 is written as \xe2\x82, whereas the other mode
            // writes a single U+FFFD for it.
            offset = start + 1;
            out += "\\x";
            append_hex(out, bytes[start], 2);
        } else if (c < 0) {
            out += "\uFFFD";
        } else if (is_control(static_cast<char32_t>(c))) {
            out += "\\u{";
            append_hex(out, static_cast<uint32_t>(c), 1);
            out.push_back('}');
        } else {
            // Copies the original bytes, so there is no need to encode the character again.
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
    }
    out.push_back('"');
}

}  // namespace vellumary::unicode
