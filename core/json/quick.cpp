/*
 * Reads JSON values directly from the text by moving one offset forward: names come back as views
 * into that text, and string values are decoded into the caller's buffer. Brackets and commas have
 * no steps of their own, so the caller drives the structure with take() and expect(). Most steps
 * begin with next(), which skips whitespace and peeks, while plain_run() starts exactly at the
 * offset because whitespace inside a string is content. A shared failure flag stops later steps
 * from advancing, and finish() belongs after the last value.
 */
#include "core/json/quick.h"

#include <bit>
#include <experimental/simd>
#include <limits>

#include "core/base/unicode.h"

namespace vellumary::json {

namespace {

namespace stdx = std::experimental;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Sixteen bytes of a string tested at once.
using ByteBlock = stdx::fixed_size_simd<unsigned char, 16>;

// The quotation mark, the escape and the control characters end a run of plain string bytes.
bool ends_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }
// Must agree with the byte version above, since plain_run() uses this one for whole blocks and the
// other for the tail. The lanes are unsigned, so bytes from 0x80 up do not compare below 0x20.
ByteBlock::mask_type ends_run(const ByteBlock& bytes) {
    return bytes == ByteBlock(static_cast<unsigned char>('"')) || bytes == ByteBlock(static_cast<unsigned char>('\\')) ||
           bytes < ByteBlock(0x20);
}

// Any integer of this many decimal digits fits 64 bits.
constexpr size_t max_safe_digits = 19;

}  // namespace

char QuickReader::next() {
    // Through locals: a char store may alias the reader's own members.
    const char* const begin = text_.data();
    const size_t size = text_.size();
    size_t at = at_;
    while (at < size && is_whitespace(begin[at])) ++at;
    at_ = at;
    // A NUL byte never starts a token here, so it stands for the end as well.
    return at < size ? begin[at] : '\0';
}

bool QuickReader::take(char c) {
    // The flag is tested first so that a failed reader stays where it is. On a mismatch only
    // whitespace has been passed, so another step can still try the same token.
    if (failed_ || next() != c) return false;
    ++at_;
    return true;
}

void QuickReader::expect(char c) {
    if (!take(c)) fail();
}

bool QuickReader::take_null() {
    if (failed_ || next() != 'n' || text_.substr(at_, 4) != "null") return false;
    at_ += 4;
    return true;
}

// Stops on the ending byte without taking it, or at the end of the text; name() and string()
// decide whether that ending is acceptable.
std::optional<std::string_view> QuickReader::plain_run() {
    const char* const start = text_.data() + at_;
    const char* const end = text_.data() + text_.size();
    const char* at = start;
    bool high = false;
    bool stopped = false;
    // A block is loaded only while 16 bytes remain, so the load never passes the end of the text;
    // the byte loop below handles the rest.
    while (!stopped && end - at >= static_cast<ptrdiff_t>(ByteBlock::size())) {
        const ByteBlock bytes(reinterpret_cast<const unsigned char*>(at), stdx::element_aligned);
        const auto stops = ends_run(bytes);
        const auto highs = bytes >= ByteBlock(0x80);
        // find_first_set needs at least one set lane, hence the any_of test before it.
        const int length = stdx::any_of(stops) ? stdx::find_first_set(stops) : static_cast<int>(ByteBlock::size());
        // High bytes behind the stop belong to later text and must not count: with a stop in lane
        // 3 and the first high byte in lane 4, the flag stays unchanged.
        high |= stdx::any_of(highs) && stdx::find_first_set(highs) < length;
        stopped = length < static_cast<int>(ByteBlock::size());
        at += length;
    }
    for (; !stopped && at < end && !ends_run(static_cast<unsigned char>(*at)); ++at) {
        high |= static_cast<unsigned char>(*at) >= 0x80;
    }
    const std::string_view run(start, static_cast<size_t>(at - start));
    at_ += run.size();
    // The strict reader takes well-formed UTF-8 only.
    if (high && !unicode::is_valid_utf8(run)) {
        fail();
        return std::nullopt;
    }
    return run;
}

bool QuickReader::take_name(std::string_view expected) {
    if (failed_ || next() != '"') return false;
    const size_t after = at_ + 1 + expected.size();
    // Testing the closing quotation mark first rejects longer names: for "id" against "ident", the
    // byte after two letters is 'e'. A mismatch leaves the opening quotation mark untaken, so
    // name() can read the whole name again.
    if (after >= text_.size() || text_[after] != '"' || text_.substr(at_ + 1, expected.size()) != expected) return false;
    at_ = after + 1;
    expect(':');
    return true;
}

std::string_view QuickReader::name() {
    if (!take('"')) {
        fail();
        return {};
    }
    const auto run = plain_run();
    // A run that ended at an escape, a control character or the end of the text is no complete
    // name.
    if (!run || at_ >= text_.size() || text_[at_] != '"') {
        fail();
        return {};
    }
    ++at_;
    expect(':');
    return *run;
}

// On failure the result may be names.size() or a valid index whose colon was absent, so check ok()
// before relying on it. With seen at binary 101, index 1 is tried first.
size_t QuickReader::field(std::span<const std::string_view> names, uint32_t& seen) {
    // A document as this program writes it names the members in table order, so the first one not
    // yet seen is tried at once; the names of the tables hold no quotation mark or escape.
    const auto expected = static_cast<size_t>(std::countr_one(seen));
    if (expected < names.size() && take_name(names[expected])) {
        seen |= uint32_t{1} << expected;
        return expected;
    }
    const std::string_view given = name();
    for (size_t index = 0; !failed_ && index < names.size(); ++index) {
        if (names[index] != given) continue;
        const uint32_t bit = uint32_t{1} << index;
        // A repeated name leaves the loop and reaches the failure below.
        if ((seen & bit) != 0) break;
        seen |= bit;
        return index;
    }
    fail();
    return names.size();
}

// False is also the result of a failure; only ok() tells the two apart.
bool QuickReader::boolean() {
    if (failed_) return false;
    const char c = next();
    if (c == 't' && text_.substr(at_, 4) == "true") {
        at_ += 4;
        return true;
    }
    if (c == 'f' && text_.substr(at_, 5) == "false") {
        at_ += 5;
        return false;
    }
    fail();
    return false;
}

uint64_t QuickReader::unsigned_integer() {
    if (failed_ || !is_digit(next())) {
        fail();
        return 0;
    }
    const char* const begin = text_.data();
    const size_t size = text_.size();
    const size_t start = at_;
    size_t at = start;
    uint64_t value = 0;
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    while (at < size && is_digit(begin[at])) {
        const auto digit = static_cast<uint64_t>(begin[at] - '0');
        // Beyond 64 bits the strict reader keeps a float; 19 digits always fit.
        if (at - start >= max_safe_digits && value > (max - digit) / 10) {
            fail();
            return 0;
        }
        value = value * 10 + digit;
        ++at;
    }
    at_ = at;
    // A lone 0 passes, while 007 fails.
    const bool leading_zero = begin[start] == '0' && at - start > 1;
    const bool fraction_follows = at < size && (begin[at] == '.' || begin[at] == 'e' || begin[at] == 'E');
    if (leading_zero || fraction_follows) fail();
    return value;
}

// Alternates plain runs with single escapes until the closing quotation mark. After a failure the
// buffer may hold the part decoded so far.
void QuickReader::string(std::string& out) {
    out.clear();
    if (!take('"')) {
        fail();
        return;
    }
    for (;;) {
        const auto run = plain_run();
        if (!run || at_ >= text_.size()) {
            fail();
            return;
        }
        out.append(*run);
        const char stop = text_[at_++];
        if (stop == '"') return;
        // The run may also have ended at a control character, which fails here, as does a
        // backslash that is the last byte.
        if (stop != '\\' || at_ >= text_.size()) {
            fail();
            return;
        }
        switch (text_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default:
                fail();
                return;
        }
    }
}

void QuickReader::finish() {
    if (failed_) return;
    (void)next();
    // The offset is compared because next() returns NUL both at the end and at a NUL byte in the
    // text.
    if (at_ != text_.size()) fail();
}

}  // namespace vellumary::json
