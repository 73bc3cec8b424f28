/*
 * Folds UTF-8 text for substring search and splits queries into words. ASCII takes a short path in
 * the main loop; other characters are decoded, lower-cased through ICU and then looked up in a
 * small accent table. Lower-casing has to come first because the table holds lower-case letters
 * only. Both public functions walk the bytes with the same ICU decoding macro, which moves the
 * offset on even over ill-formed input, so their loops end.
 */
#include "core/picker/normalize.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#include "core/base/unicode.h"

namespace vellumary::picker {

namespace {

// One replacement shared by several letters. It may be longer than one character, as U+00E6 gives
// "ae", so folded text does not line up with the original by position.
struct FoldRow {
    std::string_view replacement;
    std::u32string_view letters;
};

// Only these lower-case letters lose their accents; ě, ő, ș and the like stay as they are.
constexpr std::array<FoldRow, 18> FOLDING{{
    {"a", U"\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u0101\u0103\u0105"},
    {"c", U"\u00E7\u0107\u010D"},
    {"d", U"\u010F\u0111"},
    {"e", U"\u00E8\u00E9\u00EA\u00EB\u0113\u0117\u0119"},
    {"g", U"\u011F"},
    {"i", U"\u00EC\u00ED\u00EE\u00EF\u012B\u012F"},
    {"l", U"\u0142"},
    {"n", U"\u00F1\u0144\u0148"},
    {"o", U"\u00F2\u00F3\u00F4\u00F5\u00F6\u00F8\u014D"},
    {"r", U"\u0159"},
    {"s", U"\u015B\u015F\u0161"},
    {"t", U"\u0165"},
    {"u", U"\u00F9\u00FA\u00FB\u00FC\u016B\u016F\u0171"},
    {"y", U"\u00FD\u00FF"},
    {"z", U"\u017A\u017C\u017E"},
    {"ss", U"\u00DF"},
    {"ae", U"\u00E6"},
    {"oe", U"\u0153"},
}};

constexpr std::size_t folded_letter_count() {
    std::size_t count = 0;
    for (const FoldRow& row : FOLDING) count += row.letters.size();
    return count;
}
// Catches a letter dropped from or added to the table by accident; a deliberate change must adjust
// this number too.
static_assert(folded_letter_count() == 59);

// The table's letters lie between à and ž.
constexpr char32_t first_folded = U'\u00DF';
// Both bounds are inclusive. A letter added to the table outside them would never be replaced,
// because append_folded skips the lookup there.
constexpr char32_t last_folded = U'\u017E';

void append_folded(std::string& out, char32_t c) {
    if (c >= first_folded && c <= last_folded) {
        for (const FoldRow& row : FOLDING) {
            if (row.letters.find(c) != std::u32string_view::npos) {
                out.append(row.replacement);
                return;
            }
        }
    }
    unicode::append_utf8(out, c);
}

// Below U+00C0 (ASCII aside) and above U+1FFFF no character has a lower-case mapping.
[[nodiscard]] bool may_have_lower_case(char32_t c) { return c >= 0xC0 && c <= 0x1FFFF; }

// The full lower-case mapping of one character on its own, so no context rule applies; the
// root locale keeps language rules (Turkish dotless i, Lithuanian dots) out.
void append_lowered_folded(std::string& out, char32_t c) {
    // The table has no letters outside this range either, so writing the character directly skips
    // no folding.
    if (!may_have_lower_case(c)) {
        unicode::append_utf8(out, c);
        return;
    }
    // Two units, because a character above U+FFFF takes a surrogate pair in UTF-16.
    std::array<UChar, 2> source{};
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source.data(), source_length, static_cast<UChar32>(c));
    // A full mapping yields at most three characters.
    std::array<UChar, 8> lowered{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(),
                                        source_length, "", &status);
    // If ICU fails, the character keeps its case but still gets the table lookup.
    if (U_FAILURE(status)) {
        append_folded(out, c);
        return;
    }
    // One character can lower-case to several, so each result is folded by itself. U+00C9 becomes
    // U+00E9 here and then "e".
    for (int32_t i = 0; i < length;) {
        UChar32 produced = 0;
        U16_NEXT(lowered.data(), i, length, produced);
        append_folded(out, static_cast<char32_t>(produced));
    }
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    for (int64_t offset = 0; offset < length;) {
        const uint8_t byte = bytes[offset];
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
            ++offset;
            continue;
        }
        const int64_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        // A negative value marks an ill-formed sequence; its bytes from start up to the advanced
        // offset are copied unchanged.
        if (c < 0) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        } else {
            append_lowered_folded(out, static_cast<char32_t>(c));
        }
    }
    return out;
}

std::vector<std::string_view> query_words(std::string_view query) {
    std::vector<std::string_view> words;
    const auto* bytes = reinterpret_cast<const uint8_t*>(query.data());
    const auto length = static_cast<int64_t>(query.size());
    int64_t word_start = 0;
    // Adds the piece from word_start up to end, unless it is empty as between two adjacent spaces.
    // For " gpt  4" the calls with ends 0, 4, 5 and 7 add only "gpt" and "4".
    const auto end_word = [&](int64_t end) {
        if (end > word_start) {
            words.push_back(query.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(end - word_start)));
        }
    };
    for (int64_t offset = 0; offset < length;) {
        const int64_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c >= 0 && unicode::is_white_space(static_cast<char32_t>(c))) {
            end_word(start);
            word_start = offset;
        }
    }
    // The last word has no white space after it to close it.
    end_word(length);
    return words;
}

}  // namespace vellumary::picker
