// The writer of exact bytes.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "core/json/json.h"
#include "core/base/unicode.h"

namespace vellumary::json {

namespace {

// Produces JSON text in two ways: `Writer` appends to `out_` call by call in the chosen layout,
// while `compact_text` walks a parsed value recursively. `Writer` keeps one flag per open
// container in `has_items_`, and `after_key_` between a name and its value; `before_value` reads
// both to place commas and line breaks, so it runs before anything is appended for a value or key.
// Callers pair each begin with its end and follow each key with one value. Both ways share
// `number_text`, but `compact_text` quotes strings in debug form, for messages.
constexpr std::string_view indent_unit = "  ";
// Whole-number magnitudes from 1e-7 up to 1e21 are written without an exponent.
constexpr int lowest_fixed_exponent = -7;
// Compared with the power of ten of the first digit, bound included: 1e20 is written out as 1,
// twenty zeros and ".0", while 1e21 becomes "1.0e+21".
constexpr int highest_fixed_exponent = 20;

// Without the cast, the bytes of multi-byte UTF-8 would be negative where `char` is signed, and
// count as control characters.
bool needs_escape(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }

void append_escaped(std::string& out, std::string_view text) {
    constexpr std::string_view hex = "0123456789abcdef";
    while (!text.empty()) {
        // Runs of plain bytes go in at once.
        const auto plain = std::ranges::find_if(text, needs_escape);
        out.append(text.begin(), plain);
        text.remove_prefix(static_cast<size_t>(plain - text.begin()));
        // The text may end with a plain run, and `front()` needs a character.
        if (text.empty()) break;
        const char c = text.front();
        text.remove_prefix(1);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
        }
    }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out += '"';
    if (unicode::is_valid_utf8(text)) {
        append_escaped(out, text);
    } else {
        // Only ill-formed text pays for the detour through UTF-16.
        append_escaped(out, unicode::to_utf8(unicode::to_utf16(text)));
    }
    out += '"';
}

// Splits the scientific form into digits and exponent, then places the point anew. 1234.5 comes as
// "1.2345e+03", giving digits "12345" and exponent 3, so four digits stand before the point. Whole
// numbers keep a ".0", which sets them apart from integers.
std::string number_text(double value) {
    // JSON has no form for infinities or NaN.
    if (!std::isfinite(value)) return "null";
    // The shortest digits that read back, in the form "-d.ddde+XX".
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<size_t>(written.ptr - buffer));
    const size_t e = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    const std::string_view exponent_text = scientific.substr(e + 1);
    // `from_chars` accepts a minus but no plus; an unskipped plus would leave the exponent at 0.
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);

    std::string out = negative ? "-" : "";
    const int count = static_cast<int>(digits.size());
    if (exponent < lowest_fixed_exponent || exponent > highest_fixed_exponent) {
        out += digits.front();
        out += '.';
        // A single digit still gets a fraction: 1e-9 becomes "1.0e-9".
        out += count > 1 ? digits.substr(1) : "0";
        out += fmt::format("e{}{}", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out;
    }
    const int point = exponent + 1;  // digits before the decimal point
    // For 0.00125 the digits are "125" and `point` is -2, so two zeros go between "0." and the
    // digits.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        // For 1200 the digits are "12" and `point` is 4, so two zeros fill up to the point:
        // "1200.0".
        out += digits;
        out.append(static_cast<size_t>(point - count), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

// Indents by the number of open containers, so `has_items_` must be up to date before the call.
void Writer::new_line() {
    if (layout_ == Layout::Compact) return;
    out_ += '\n';
    for (size_t level = 0; level < has_items_.size(); ++level) out_ += indent_unit;
}

void Writer::before_value() {
    // The comma and line break were already placed ahead of the key, so its value stays on the
    // same line.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;  // the top-level value
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    new_line();
}

void Writer::open(char bracket) {
    before_value();
    out_ += bracket;
    has_items_.push_back(false);
}

// Needs an open container. Its level is popped before the line break, so the bracket lines up with
// the line that opened it; an empty container closes right behind its opening bracket.
void Writer::close(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (had_items) new_line();
    out_ += bracket;
}

Writer& Writer::begin_object() {
    open('{');
    return *this;
}

Writer& Writer::end_object() {
    close('}');
    return *this;
}

Writer& Writer::begin_array() {
    open('[');
    return *this;
}

Writer& Writer::end_array() {
    close(']');
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_ += layout_ == Layout::Pretty ? ": " : ":";
    // Set after `before_value`, which would otherwise take the name itself for the awaited value.
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::unsigned_integer(uint64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
}

Writer& Writer::integer(int64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
}

Writer& Writer::number(double value) {
    before_value();
    out_ += number_text(value);
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text);
    return *this;
}

// An absent text is written as null rather than left out, so a key before it still gets its value.
Writer& Writer::optional_string(const std::optional<std::string>& text) { return text ? string(*text) : null(); }

Writer& Writer::optional_number(std::optional<double> value) { return value ? number(*value) : null(); }

}  // namespace vellumary::json

namespace vellumary::json {

namespace {

// The compact form goes into error texts and from there into the log: no control character raw.
void append_quoted(std::string& out, std::string_view text) {
    unicode::append_debug_quoted(out, text, unicode::IllFormedBytes::Replaced);
}

// A parsed value nests at most `max_depth` levels, so the recursion stays shallow.
void append_compact(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Boolean: out += *value.boolean() ? "true" : "false"; return;
        case Kind::Unsigned: fmt::format_to(std::back_inserter(out), "{}", *value.unsigned_integer()); return;
        case Kind::Integer: fmt::format_to(std::back_inserter(out), "{}", *value.integer()); return;
        case Kind::Float:
            // Wide integers print their kept digits exactly, not as a rounded double.
            if (const std::string* digits = value.wide_integer()) {
                out += *digits;
            } else {
                out += number_text(*value.floating());
            }
            return;
        case Kind::String: append_quoted(out, *value.string()); return;
        case Kind::Array: {
            out += '[';
            bool first = true;
            for (const Value& element : *value.array()) {
                // `exchange` returns the old flag and clears it, so a comma precedes every element
                // but the first.
                if (!std::exchange(first, false)) out += ',';
                append_compact(out, element);
            }
            out += ']';
            return;
        }
        case Kind::Object: {
            out += '{';
            bool first = true;
            for (const Member& member : *value.object()) {
                if (!std::exchange(first, false)) out += ',';
                append_quoted(out, member.name);
                out += ':';
                append_compact(out, member.value);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string compact_text(const Value& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

}  // namespace vellumary::json
