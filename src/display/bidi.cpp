/*
 * Turns text stored in reading order into the order in which a left-to-right renderer draws it,
 * and breaks it into lines. An Analysis runs ICU once over the whole text and keeps tables between
 * bytes, characters and UTF-16 units, because callers count in bytes while ICU answers in units.
 * reorder_line splits a byte range at paragraph borders and reorders each part by itself;
 * visual_order and wrap_paragraph build on it. Within a right-to-left run the words change places,
 * but the letters of a word stay in logical order. The scans for strong characters need no
 * Analysis, just character classes.
 */
#include "src/display/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <array>

#include "core/base/unicode.h"
#include "src/display/toolkit/text.h"

namespace vellumary::bidi {
namespace {

// Both ends belong to the range.
struct Range {
    char32_t first;
    char32_t last;
};

// Blocks of right-to-left scripts whose characters belong to words whatever their class.
constexpr std::array<Range, 5> word_blocks{{
    {0x0590, 0x06FF},
    {0x0750, 0x077F},
    {0x08A0, 0x08FF},
    {0xFB1D, 0xFDFF},
    {0xFE70, 0xFEFF},
}};

// Listed once per pair and looked up from either side by mirrored().
struct Pair {
    char32_t a;
    char32_t b;
};
constexpr std::array<Pair, 6> mirrored_pairs{{
    {U'(', U')'}, {U'<', U'>'}, {U'[', U']'}, {U'{', U'}'}, {U'\u00AB', U'\u00BB'}, {U'\u2039', U'\u203A'},
}};

// Appends a character as UTF-16 and gives how many units it took.
int append_utf16(std::u16string& units, char32_t c) {
    if (c < 0x10000) {
        units.push_back(static_cast<char16_t>(c));
        return 1;
    }
    // A character past U+FFFF becomes a surrogate pair: for U+1F600 the rest is 0xF600, whose
    // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    return 2;
}

struct CloseBidi {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

bool is_strong_rtl(char32_t c) {
    const auto d = u_charDirection(static_cast<UChar32>(c));
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

}  // namespace

// Decides what holds together when a right-to-left run is turned round. The blocks are asked first
// because their punctuation has weaker classes: the Arabic comma U+060C is a common separator to
// ICU, yet it must stay with its word here.
bool is_word_character(char32_t c) {
    for (const auto& block : word_blocks) {
        if (c >= block.first && c <= block.last) return true;
    }
    switch (u_charDirection(static_cast<UChar32>(c))) {
        case U_LEFT_TO_RIGHT:
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_EUROPEAN_NUMBER:
        case U_ARABIC_NUMBER:
        // Combining marks and invisible format characters must not split the word they stand in,
        // or a mark would be parted from its base letter.
        case U_DIR_NON_SPACING_MARK:
        case U_BOUNDARY_NEUTRAL:
            return true;
        default:
            return false;
    }
}

// Works both ways, so mirroring twice gives the character back; one outside the table comes back
// unchanged.
char32_t mirrored(char32_t c) {
    for (const auto& pair : mirrored_pairs) {
        if (c == pair.a) return pair.b;
        if (c == pair.b) return pair.a;
    }
    return c;
}

// This alone decides where wrap_paragraph may break. The no-break spaces U+00A0 and U+202F count
// like the others, while U+200B lies just past the range and stays inside its word.
bool is_wrap_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

constexpr std::size_t ascii_block = 64;

// Setting bit 0x20 folds upper case onto lower case, 0x41 to 0x61. The neighbours stay out: '@'
// becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'. A byte of 0x80 or more keeps
// its top bit and lies above 'z'.
bool is_ascii_letter(unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }

// The Latin letters of a block of 64 bytes, or none when the block holds a byte past ASCII.
// Written without branches, so that the compiler does it many bytes at a time.
std::optional<std::size_t> ascii_letters(const char* block) {
    unsigned char high = 0;
    std::size_t letters = 0;
    for (std::size_t k = 0; k < ascii_block; ++k) {
        const auto byte = static_cast<unsigned char>(block[k]);
        // The bytes are merged with OR, so a single one past ASCII leaves the top bit set and the
        // one test after the loop finds it.
        high |= byte;
        letters += is_ascii_letter(byte) ? 1 : 0;
    }
    if (high >= 0x80) return std::nullopt;
    return letters;
}

}  // namespace

StrongCounts strong_counts(std::string_view text) {
    StrongCounts counts;
    std::size_t blocks_from = 0;  // a block that held other scripts is read character by character
    for (std::size_t i = 0; i < text.size();) {
        // Among ASCII only the Latin letters are strong: a source of prose is counted at each
        // frame, so its ASCII is told apart without asking for each character's class.
        if (i >= blocks_from && i + ascii_block <= text.size()) {
            if (const auto letters = ascii_letters(text.data() + i)) {
                counts.left_to_right += *letters;
                i += ascii_block;
                continue;
            }
            // Stops the failed block from being scanned again at each of its characters. A
            // character may cross the border: with a block from 0 and a two-byte character at 63,
            // i goes on to 65 and the next block begins there.
            blocks_from = i + ascii_block;
        }
        if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
            if (is_ascii_letter(byte)) ++counts.left_to_right;
            ++i;
            continue;
        }
        // The loops over UTF-8 in this namespace have no step of their own; they rely on
        // decode_utf8 to move i past what it read.
        const auto d = u_charDirection(static_cast<UChar32>(toolkit::decode_utf8(text, i)));
        if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) ++counts.right_to_left;
        if (d == U_LEFT_TO_RIGHT) ++counts.left_to_right;
    }
    return counts;
}

bool starts_right_to_left(std::string_view text) { return first_strong_right_to_left(text).value_or(false); }

namespace {

std::optional<bool> strong_direction(char32_t c) {
    const auto d = u_charDirection(static_cast<UChar32>(c));
    if (d == U_LEFT_TO_RIGHT) return false;
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return true;
    return std::nullopt;
}

}  // namespace

std::optional<bool> first_strong_right_to_left(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // The test asks whether there is a direction, not which one: a left-to-right letter gives
        // a present false and ends the search as well.
        if (const auto strong = strong_direction(toolkit::decode_utf8(text, i))) return strong;
    }
    return std::nullopt;
}

std::optional<bool> last_strong_right_to_left(std::string_view text) {
    std::optional<bool> last;
    for (std::size_t i = 0; i < text.size();) {
        // Each later strong character replaces the one before, so the whole text is read and
        // neutral characters at its end change nothing.
        if (const auto strong = strong_direction(toolkit::decode_utf8(text, i))) last = strong;
    }
    return last;
}

bool has_right_to_left(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // ASCII holds no R or AL character; skipping it keeps the common case a plain scan.
        if (byte < 0x80) {
            ++i;
            continue;
        }
        if (is_strong_rtl(toolkit::decode_utf8(text, i))) return true;
    }
    return false;
}

void Analysis::Closer::operator()(UBiDi* b) const { ubidi_close(b); }

// Works on its own, without an Analysis, since the caller may force the paragraph direction. The
// result is filled with the asked level (0 when none is asked) before ICU is called, so each early
// return still gives one level per byte.
ByteLevels byte_levels(std::string_view paragraph, std::optional<bool> right_to_left) {
    ByteLevels out;
    out.paragraph = right_to_left.value_or(false) ? 1 : 0;
    out.levels.assign(paragraph.size(), out.paragraph);
    std::u16string units;
    std::vector<std::uint32_t> byte_of_unit;
    units.reserve(paragraph.size());
    byte_of_unit.reserve(paragraph.size() + 1);
    for (std::size_t i = 0; i < paragraph.size();) {
        const auto at = static_cast<std::uint32_t>(i);
        // A surrogate pair enters its byte offset twice, so its first unit covers no bytes and its
        // second covers all of them. For "A" and a four-byte character the table is 0, 1, 1, 5.
        if (append_utf16(units, toolkit::decode_utf8(paragraph, i)) == 2) byte_of_unit.push_back(at);
        byte_of_unit.push_back(at);
    }
    // The end entry lets the last unit find where its bytes stop.
    byte_of_unit.push_back(static_cast<std::uint32_t>(paragraph.size()));
    // ICU takes lengths as int32_t, so a longer text keeps the levels it was filled with.
    if (units.empty() || units.size() > static_cast<std::size_t>(INT32_MAX)) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, CloseBidi> para(ubidi_openSized(static_cast<int32_t>(units.size()), 0, &status));
    if (U_FAILURE(status) || !para) return out;
    // UBIDI_DEFAULT_LTR lets the first strong character choose the level and falls back to 0 when
    // there is none.
    const UBiDiLevel asked = right_to_left ? (*right_to_left ? 1 : 0) : UBIDI_DEFAULT_LTR;
    ubidi_setPara(para.get(), reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), asked,
                  nullptr, &status);
    if (U_FAILURE(status)) return out;
    const UBiDiLevel* levels = ubidi_getLevels(para.get(), &status);
    if (U_FAILURE(status) || !levels) return out;
    out.paragraph = ubidi_getParaLevel(para.get());
    for (std::size_t u = 0; u < units.size(); ++u) {
        for (std::uint32_t b = byte_of_unit[u]; b < byte_of_unit[u + 1]; ++b) out.levels[b] = levels[u];
    }
    return out;
}

// Keeps a view of the text, which must outlive the analysis. Decodes it to characters, encodes
// those to UTF-16 while filling the tables both ways, then lets ICU find the paragraphs and their
// levels.
Analysis::Analysis(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i < text.size();) {
        char_byte_.push_back(static_cast<std::uint32_t>(i));
        chars_.push_back(toolkit::decode_utf8(text, i));
    }
    char_byte_.push_back(static_cast<std::uint32_t>(text.size()));
    units_.reserve(chars_.size());
    for (std::uint32_t k = 0; k < chars_.size(); ++k) {
        unit_of_char_.push_back(static_cast<std::uint32_t>(units_.size()));
        // Both halves of a surrogate pair lead to the same character, while unit_of_char_ names
        // just the first half.
        if (append_utf16(units_, chars_[k]) == 2) char_of_unit_.push_back(k);
        char_of_unit_.push_back(k);
    }
    // Each table ends with one extra entry for the end of the text, because range ends are looked
    // up in the same way as starts.
    unit_of_char_.push_back(static_cast<std::uint32_t>(units_.size()));
    char_of_unit_.push_back(static_cast<std::uint32_t>(chars_.size()));
    // An empty text has no paragraphs and no ICU object; reorder_line never gets as far as asking
    // for one.
    if (units_.empty()) return;

    UErrorCode status = U_ZERO_ERROR;
    para_.reset(ubidi_openSized(static_cast<int32_t>(units_.size()), 0, &status));
    if (U_FAILURE(status) || !para_) return;
    // ICU keeps the pointer to the units instead of copying them, so units_ must not change or
    // move while para_ is in use.
    ubidi_setPara(para_.get(), reinterpret_cast<const UChar*>(units_.data()), static_cast<int32_t>(units_.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &status);
    if (U_FAILURE(status)) {
        // A null para_ is the sign by which reorder_line knows that it must give the text in
        // logical order.
        para_.reset();
        return;
    }
    const int32_t count = ubidi_countParagraphs(para_.get());
    for (int32_t p = 0; p < count; ++p) {
        int32_t start = 0;
        int32_t limit = 0;
        UBiDiLevel level = 0;
        ubidi_getParagraphByIndex(para_.get(), p, &start, &limit, &level, &status);
        if (U_FAILURE(status)) break;
        // ICU's limits are in units and are turned back to bytes by way of characters. For
        // "ab\ncd" the ranges are 0 to 3 and 3 to 5; the last limit reads the tables' end entries.
        paragraphs_.push_back({char_byte_[char_of_unit_[static_cast<std::size_t>(start)]],
                               char_byte_[char_of_unit_[static_cast<std::size_t>(limit)]], level});
    }
}

Analysis::~Analysis() = default;

// The byte may be at most the size of the text, where the end entry is found; reorder_line clamps
// its range before it comes here.
std::size_t Analysis::unit_of_byte(std::size_t byte) const {
    // The first character starting at or after the byte, so a range never cuts a character.
    const auto it = std::lower_bound(char_byte_.begin(), char_byte_.end(), static_cast<std::uint32_t>(byte));
    return unit_of_char_[static_cast<std::size_t>(it - char_byte_.begin())];
}

// Needs para_ and a range inside one paragraph, as ICU refuses a line that crosses a paragraph
// border. Appends to `out`, so the caller can join several parts.
void Analysis::reorder_within_paragraph(std::size_t begin, std::size_t end, std::string& out) const {
    const auto u0 = unit_of_byte(begin);
    const auto u1 = unit_of_byte(end);
    if (u1 <= u0) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, Closer> line(ubidi_openSized(static_cast<int32_t>(u1 - u0), 0, &status));
    if (U_SUCCESS(status)) {
        // The line object leans on para_ and its text, so it lives just for this call.
        ubidi_setLine(para_.get(), static_cast<int32_t>(u0), static_cast<int32_t>(u1), line.get(), &status);
    }
    // Counting the runs makes ICU work out their visual order, so it comes before
    // ubidi_getVisualRun. A failure here or above appends the range in logical order.
    const int32_t runs = U_SUCCESS(status) ? ubidi_countRuns(line.get(), &status) : -1;
    if (U_FAILURE(status) || runs < 0) {
        out.append(text_.substr(begin, end - begin));
        return;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;  // character ranges
    for (int32_t r = 0; r < runs; ++r) {
        int32_t start = 0;
        int32_t length = 0;
        const UBiDiDirection dir = ubidi_getVisualRun(line.get(), r, &start, &length);
        // Runs come in the order they are drawn, but their starts are logical and relative to the
        // line, hence the added u0.
        const std::uint32_t c0 = char_of_unit_[u0 + static_cast<std::size_t>(start)];
        const std::uint32_t c1 = char_of_unit_[u0 + static_cast<std::size_t>(start + length)];
        if (dir != UBIDI_RTL) {
            for (auto k = c0; k < c1; ++k) unicode::append_utf8(out, chars_[k]);
            continue;
        }
        // The run is cut into words and single other characters, which are then written from last
        // to first. With capitals as right-to-left letters, "(AB) CD" has the pieces "(", "AB",
        // ")", " ", "CD" and becomes "CD (AB)": the brackets swap places and are mirrored, so they
        // still enclose the word.
        segments.clear();
        for (auto k = c0; k < c1;) {
            auto e = k + 1;
            if (is_word_character(chars_[k])) {
                while (e < c1 && is_word_character(chars_[e])) ++e;
            }
            segments.emplace_back(k, e);
            k = e;
        }
        for (auto s = segments.rbegin(); s != segments.rend(); ++s) {
            for (auto k = s->first; k < s->second; ++k) unicode::append_utf8(out, mirrored(chars_[k]));
        }
    }
}

// The end is cut to the text's size and an empty or reversed range gives an empty string, so
// callers may pass an end past the text.
std::string reorder_line(const Analysis& analysis, std::size_t begin, std::size_t end) {
    std::string out;
    end = std::min(end, analysis.text_.size());
    if (begin >= end) return out;
    if (!analysis.para_) {
        out.append(analysis.text_.substr(begin, end - begin));
        return out;
    }
    out.reserve(end - begin);
    // The parts follow each other in logical order of paragraphs; nothing is put between them
    // beyond what the range itself holds.
    for (const auto& p : analysis.paragraphs_) {
        const auto b = std::max(begin, p.begin);
        const auto e = std::min(end, p.end);
        if (b < e) analysis.reorder_within_paragraph(b, e, out);
    }
    return out;
}

Visual visual_order(std::string_view text) {
    // Text without a strong right-to-left character is passed on as a view, with no analysis and
    // no copy.
    if (!has_right_to_left(text)) return Visual(text);
    const Analysis analysis(text);
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for (const auto& p : analysis.paragraphs()) {
        if (!first) out.push_back('\n');
        first = false;
        auto end = p.end;
        // The line feed takes the paragraph's level, so in a right-to-left paragraph it would be
        // drawn first. It is left out of the reordering and written between paragraphs instead.
        if (end > p.begin && text[end - 1] == '\n') --end;
        out.append(reorder_line(analysis, p.begin, end));
    }
    return Visual(std::move(out));
}

// Finds the words as byte ranges, then fills each line with as many as fit. `offset` is where the
// paragraph begins in the caller's text and is just added to the line starts.
std::vector<WrappedLine> wrap_paragraph(std::string_view paragraph, std::size_t offset, float max_width,
                                        const Measure& measure) {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t i = 0; i < paragraph.size();) {
        const std::size_t at = i;
        const bool space = is_wrap_space(toolkit::decode_utf8(paragraph, i));
        if (space) continue;
        // A character that begins where the last word ends belongs to that word; a space leaves a
        // gap, so the next character opens a new one.
        if (!words.empty() && words.back().second == at) {
            words.back().second = i;
        } else {
            words.emplace_back(at, i);
        }
    }
    std::vector<WrappedLine> lines;
    if (words.empty()) return lines;
    const Analysis analysis(paragraph);
    if (analysis.paragraphs().empty()) return lines;
    // An odd level means right to left. The first paragraph's level is given to every line, so the
    // lines of one paragraph agree.
    const bool rtl = (analysis.paragraphs().front().level & 1) != 0;
    for (std::size_t first = 0; first < words.size();) {
        std::size_t last = first;
        while (last + 1 < words.size()) {
            const auto candidate = paragraph.substr(words[first].first, words[last + 1].second - words[first].first);
            // The first word is taken unmeasured, so a word wider than the line gets a line of its
            // own and the loop moves on. With words 30 wide, spaces 10 and a limit of 75, two
            // words (70) fit and a third (110) starts the next line. Negating the comparison makes
            // a NaN width break too.
            if (!(measure(candidate) <= max_width)) break;
            ++last;
        }
        const auto b = words[first].first;
        const auto e = words[last].second;
        // Spaces between the words of a line are kept, and those at a break are in neither line.
        lines.push_back({std::string(paragraph.substr(b, e - b)), reorder_line(analysis, b, e), offset + b, rtl});
        first = last + 1;
    }
    return lines;
}

// Gives at least one line for each piece between line feeds, even for an empty text. "a\n\nb"
// gives lines starting at 0, 2 and 3, the middle one empty.
std::vector<WrappedLine> wrap_lines(std::string_view text, float max_width, const Measure& measure) {
    std::vector<WrappedLine> lines;
    std::size_t offset = 0;
    while (true) {
        const auto lf = text.find('\n', offset);
        const auto piece_end = lf == std::string_view::npos ? text.size() : lf;
        auto piece = text.substr(offset, piece_end - offset);
        // The carriage return of a CRLF is cut from the end, so the offsets of the piece stay as
        // they are.
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        auto piece_lines = wrap_paragraph(piece, offset, max_width, measure);
        if (piece_lines.empty()) {
            lines.push_back({{}, {}, offset, false});
        } else {
            std::move(piece_lines.begin(), piece_lines.end(), std::back_inserter(lines));
        }
        if (lf == std::string_view::npos) break;
        // After a final line feed this equals the text's size; the next round finds an empty piece
        // and adds the last, empty line.
        offset = lf + 1;
    }
    return lines;
}

}  // namespace vellumary::bidi
