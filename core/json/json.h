// The project's JSON layer: a strict reader that builds a small document, typed helpers that read
// records out of it with fixed error texts, and a writer that produces exact bytes.
//
// Reading
//   `json::parse` reads one JSON text (RFC 8259, UTF-8) into a `Value`. It is strict: nothing but
//   whitespace may follow the value ("trailing characters"), a byte-order mark is not skipped,
//   comments and NaN/Infinity are broken JSON, strings must be well-formed UTF-8, nesting deeper
//   than `max_depth` fails ("recursion limit exceeded"). Objects keep their members in file order,
//   repeats included, so that each reader decides what a repeated name means (`read_record`
//   reports a repeated field as "duplicate field `{}`"; a map reader may let the later one win).
//   Numbers keep their written kind apart: `Unsigned` (a non-negative integer that fits 64 bits),
//   `Integer` (a negative one that fits), `Float` (a fraction, an exponent, or an integer beyond
//   64 bits, which readers still describe as an integer).
//
//   Every value carries the `Position` of its first and last byte, every member name that of its
//   closing quotation mark: the line (from 1) and the column (bytes on that line up to and
//   including the byte, from 1). An `Error` carries a message and the
//   position of the last byte read when the failure was met ("{} at line {} column {}"); an empty
//   text fails with "EOF while parsing a value" at line 1 column 0.
//
//   `json::read` runs a typed reader over a text and reports the first failure in file order, as
//   a streaming reader would meet it: a reader's error about a value that precedes a syntax error
//   wins over the syntax error. Readers are plain functions of a `const Value&`:
//
//     constexpr std::array<std::string_view, 2> names = {"day", "count"};
//     auto entry = json::read(text, [&](const json::Value& root) -> std::expected<Entry, json::Error> {
//         Entry entry;  // fields not given keep these defaults
//         auto done = json::read_record(root, "struct Entry", names,
//             [&](size_t field, const json::Value& value) -> std::expected<void, json::Error> {
//                 if (field == 0) entry.day = json::read_day(value);
//                 else if (auto count = json::read_u64(value)) entry.count = *count;
//                 else return std::unexpected(count.error());
//                 return {};
//             });
//         if (!done) return std::unexpected(done.error());
//         return entry;
//     });
//
// Syntax error texts: "EOF while parsing a value", "EOF while parsing an object", "EOF while
// parsing a list", "expected value", "key must be a string", "expected `:`", "expected `,` or `}`",
// "expected `,` or `]`", "trailing comma", "trailing characters", "number out of range",
// "recursion limit exceeded", and the lexer's own text for a malformed string, number or literal.
//
// Reading error texts: "invalid type: {found}, expected {what}", "invalid value: {found}, expected
// {what}", "duplicate field `{}`", "trailing characters" (an array form longer than its record).
// The value found is described as "null", "boolean `true`", "integer `-1`", "floating point
// `30.0`", "string \"text\"", "sequence" or "map".
//
// Writing
//   `json::Writer` writes values in order. Pretty layout: two spaces per level, each member and
//   element on its own line, "{}" and "[]" for empty containers, no final line feed. Compact layout:
//   no whitespace at all. Strings: `"` and `\` escaped, \b \t \n \f \r, other control characters as
//   lower-case \u00xx, everything else (the solidus, U+007F and non-ASCII) as raw UTF-8; ill-formed
//   UTF-8 becomes U+FFFD so that the output always reads back. Floats: the shortest decimal that
//   reads back as the same double, with ".0" for a whole number; a value that is not finite is null.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellumary::json {

// Line from 1; column = bytes read on that line, from 1 (0 when none was read on it yet).
struct Position {
    uint32_t line = 1;
    uint32_t column = 0;

    friend auto operator<=>(const Position&, const Position&) = default;
};

// Stands for "after the end of the text": a reader's error here never wins over a syntax error.
inline constexpr Position past_end{std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max()};

struct Error {
    std::string message;
    Position position;

    // "{message} at line {line} column {column}".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

enum class Kind : uint8_t { Null, Boolean, Unsigned, Integer, Float, String, Array, Object };

class Value;
struct Member;
class DocumentBuilder;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
public:
    // An integer beyond 64 bits: a float for arithmetic, described by its digits.
    struct WideInteger {
        double value;
        std::string digits;
    };
    // The alternatives follow `Kind`; a `WideInteger` is of kind `Float`.
    using Data = std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object, WideInteger>;

    Value() = default;
    // Defined after `Member`: moving the data needs the member type complete.
    Value(Data data, Position first, Position last);

    [[nodiscard]] Kind kind() const {
        return std::holds_alternative<WideInteger>(data_) ? Kind::Float : static_cast<Kind>(data_.index());
    }
    [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
    [[nodiscard]] bool is_container() const { return kind() == Kind::Array || kind() == Kind::Object; }

    // Each gives the value when it is of that kind, else null.
    [[nodiscard]] const bool* boolean() const { return std::get_if<bool>(&data_); }
    [[nodiscard]] const uint64_t* unsigned_integer() const { return std::get_if<uint64_t>(&data_); }
    [[nodiscard]] const int64_t* integer() const { return std::get_if<int64_t>(&data_); }
    [[nodiscard]] const double* floating() const {
        if (const auto* wide = std::get_if<WideInteger>(&data_)) return &wide->value;
        return std::get_if<double>(&data_);
    }
    // The digits of an integer written beyond 64 bits ("-" first when negative), else null.
    [[nodiscard]] const std::string* wide_integer() const {
        const auto* wide = std::get_if<WideInteger>(&data_);
        return wide != nullptr ? &wide->digits : nullptr;
    }
    [[nodiscard]] const std::string* string() const { return std::get_if<std::string>(&data_); }
    [[nodiscard]] const Array* array() const { return std::get_if<Array>(&data_); }
    [[nodiscard]] const Object* object() const { return std::get_if<Object>(&data_); }

    // Any number as a double (an integer gives the nearest double).
    [[nodiscard]] std::optional<double> number() const;

    [[nodiscard]] Position first() const { return first_; }
    [[nodiscard]] Position last() const { return last_; }
    // Where a reader's complaint about this value points: the last byte of a scalar (it was read
    // whole), the opening bracket of a container (only that was looked at).
    [[nodiscard]] Position error_position() const { return is_container() ? first_ : last_; }

private:
    friend class DocumentBuilder;

    Data data_;
    Position first_;
    Position last_;
};

struct Member {
    std::string name;
    Position name_last;  // the closing quotation mark of the name
    Value value;
};

inline Value::Value(Data data, Position first, Position last)
    : data_(std::move(data)), first_(first), last_(last) {}

inline constexpr size_t max_depth = 128;

// A complete document, or the first syntax error.
[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

// What was read before a syntax error, and that error. A member whose value was not reached holds
// a null placed `past_end`.
struct Partial {
    Value root;
    std::optional<Error> error;
};
[[nodiscard]] Partial parse_partial(std::string_view text);

// Runs `reader` (const Value& -> std::expected<T, Error>) over what was read of a document; the
// first failure in file order is the result.
template <typename Reader>
[[nodiscard]] auto read_from(Partial partial, Reader&& reader) -> decltype(reader(std::declval<const Value&>())) {
    auto result = std::forward<Reader>(reader)(std::as_const(partial.root));
    if (!partial.error) return result;
    // A failure ends the reading at once: a reader's error at the byte where the text breaks off
    // was met first.
    if (!result && result.error().position <= partial.error->position) return result;
    return std::unexpected(std::move(*partial.error));
}

// `read_from` over the whole text.
template <typename Reader>
[[nodiscard]] auto read(std::string_view text, Reader&& reader) -> decltype(reader(std::declval<const Value&>())) {
    return read_from(parse_partial(text), std::forward<Reader>(reader));
}

// ---- Failure texts of typed readers ----

// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);
[[nodiscard]] Error invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] Error invalid_value(const Value& found, std::string_view expected);
[[nodiscard]] Error duplicate_field(const Member& member);
[[nodiscard]] Error trailing_characters(Position position);

// ---- Typed readers. `expected` is the word of the failure text. ----

[[nodiscard]] std::expected<bool, Error> read_bool(const Value& value, std::string_view expected = "a boolean");
[[nodiscard]] std::expected<std::string, Error> read_string(const Value& value,
                                                            std::string_view expected = "a string");
// null gives none.
[[nodiscard]] std::expected<std::optional<std::string>, Error> read_optional_string(
    const Value& value, std::string_view expected = "a string");
// Only integers written without fraction or exponent, within the range.
[[nodiscard]] std::expected<uint64_t, Error> read_unsigned(const Value& value, uint64_t max, std::string_view expected);
[[nodiscard]] std::expected<uint32_t, Error> read_u32(const Value& value, std::string_view expected = "u32");
[[nodiscard]] std::expected<uint64_t, Error> read_u64(const Value& value, std::string_view expected = "u64");
[[nodiscard]] std::expected<int64_t, Error> read_i64(const Value& value, std::string_view expected = "i64");
[[nodiscard]] std::expected<int32_t, Error> read_i32(const Value& value, std::string_view expected = "i32");
// Any number.
[[nodiscard]] std::expected<double, Error> read_f64(const Value& value, std::string_view expected = "f64");
[[nodiscard]] std::expected<std::optional<double>, Error> read_optional_f64(const Value& value,
                                                                            std::string_view expected = "f64");
[[nodiscard]] std::expected<std::reference_wrapper<const Array>, Error> read_array(
    const Value& value, std::string_view expected = "a sequence");
[[nodiscard]] std::expected<std::reference_wrapper<const Object>, Error> read_object(
    const Value& value, std::string_view expected = "a map");
// An array of strings as a set: byte order, a repeated text held once.
[[nodiscard]] std::expected<std::set<std::string>, Error> read_string_set(const Value& value);
// A string that reads in full as an existing "%Y-%m-%d" day; anything else gives none.
[[nodiscard]] std::optional<std::chrono::year_month_day> read_day(const Value& value);

// Reads a record given as an object (members by name, any order) or as an array (the values in
// field order). `read_field(index, value)` -> std::expected<void, Error> reads field `index` of
// `names`. Unknown names are skipped; a known name given twice fails with "duplicate field `{}`"
// before its value is read; an array longer than `names` fails with "trailing characters"; fields
// not given are left to the caller's defaults. Any other value fails with invalid type `expected`.
template <typename FieldReader>
[[nodiscard]] std::expected<void, Error> read_record(const Value& value, std::string_view expected,
                                                     std::span<const std::string_view> names, FieldReader&& read_field) {
    if (const Array* elements = value.array()) {
        for (size_t index = 0; index < elements->size(); ++index) {
            const Value& element = (*elements)[index];
            if (index >= names.size()) return std::unexpected(trailing_characters(element.first()));
            if (auto read = read_field(index, element); !read) return read;
        }
        return {};
    }
    const Object* members = value.object();
    if (members == nullptr) return std::unexpected(invalid_type(value, expected));
    std::vector<bool> seen(names.size());
    for (const Member& member : *members) {
        size_t index = 0;
        while (index < names.size() && names[index] != member.name) ++index;
        if (index == names.size()) continue;
        if (seen[index]) return std::unexpected(duplicate_field(member));
        seen[index] = true;
        if (auto read = read_field(index, member.value); !read) return read;
    }
    return {};
}

// ---- Writing ----

enum class Layout : uint8_t { Pretty, Compact };

class Writer {
public:
    explicit Writer(Layout layout = Layout::Pretty) : layout_(layout) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The name of the next member; inside an object, before each value.
    Writer& key(std::string_view name);

    Writer& null();
    Writer& boolean(bool value);
    Writer& unsigned_integer(uint64_t value);
    Writer& integer(int64_t value);
    Writer& number(double value);
    Writer& string(std::string_view text);
    Writer& optional_string(const std::optional<std::string>& text);
    Writer& optional_number(std::optional<double> value);

    [[nodiscard]] const std::string& text() const { return out_; }
    [[nodiscard]] std::string take() && { return std::move(out_); }

private:
    void before_value();
    void new_line();
    void open(char bracket);
    void close(char bracket);

    Layout layout_;
    std::string out_;
    std::vector<bool> has_items_;  // one per open container
    bool after_key_ = false;
};

// Appends `text` as a JSON string with the writer's escapes.
void append_string(std::string& out, std::string_view text);
// The value as compact JSON ("null", "[1,true]", "{\"a\":\"b\"}"), members in their order, an
// integer beyond 64 bits by its digits.
[[nodiscard]] std::string compact_text(const Value& value);
// The shortest decimal that reads back as `value`, with ".0" for a whole number ("560.0",
// "1234.5", "1.0e+21"); "null" when not finite.
[[nodiscard]] std::string number_text(double value);

}  // namespace vellumary::json
