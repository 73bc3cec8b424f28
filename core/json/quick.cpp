#include "core/json/quick.h"

#include <limits>

#include "core/base/unicode.h"

namespace vellumary::json {

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The quotation mark, the escape and the control characters end a run of plain string bytes.
bool ends_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

}  // namespace

char QuickReader::next() {
    while (at_ < text_.size() && is_whitespace(text_[at_])) ++at_;
    // A NUL byte never starts a token here, so it stands for the end as well.
    return at_ < text_.size() ? text_[at_] : '\0';
}

bool QuickReader::take(char c) {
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

std::optional<std::string_view> QuickReader::plain_run() {
    const size_t start = at_;
    unsigned char high = 0;
    while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (ends_run(c)) break;
        high |= c;
        ++at_;
    }
    const std::string_view run = text_.substr(start, at_ - start);
    // The strict reader takes well-formed UTF-8 only.
    if ((high & 0x80) != 0 && !unicode::is_valid_utf8(run)) {
        fail();
        return std::nullopt;
    }
    return run;
}

std::string_view QuickReader::name() {
    if (!take('"')) {
        fail();
        return {};
    }
    const auto run = plain_run();
    if (!run || at_ >= text_.size() || text_[at_] != '"') {
        fail();
        return {};
    }
    ++at_;
    expect(':');
    return *run;
}

size_t QuickReader::field(std::span<const std::string_view> names, uint32_t& seen) {
    const std::string_view given = name();
    for (size_t index = 0; !failed_ && index < names.size(); ++index) {
        if (names[index] != given) continue;
        const uint32_t bit = uint32_t{1} << index;
        if ((seen & bit) != 0) break;
        seen |= bit;
        return index;
    }
    fail();
    return names.size();
}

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
    const size_t start = at_;
    uint64_t value = 0;
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    while (at_ < text_.size() && is_digit(text_[at_])) {
        const auto digit = static_cast<uint64_t>(text_[at_] - '0');
        // Beyond 64 bits the strict reader keeps a float.
        if (value > (max - digit) / 10) {
            fail();
            return 0;
        }
        value = value * 10 + digit;
        ++at_;
    }
    const bool leading_zero = text_[start] == '0' && at_ - start > 1;
    const bool fraction_follows = at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E');
    if (leading_zero || fraction_follows) fail();
    return value;
}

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
    if (at_ != text_.size()) fail();
}

}  // namespace vellumary::json
