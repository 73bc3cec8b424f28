// Typed readers over the document and the texts of their failures.
#include <fmt/format.h>

#include "core/base/unicode.h"
#include "core/json/json.h"
#include "core/json/quick.h"

namespace vellumary::json {

namespace {

// Turns parsed values into plain C++ types, or into an Error that names what was found and what
// was expected, at the position of the value. The scalar readers ask for one kind and fail when it
// is not there; the narrower integer readers run on the wider ones and pass their errors on. A
// wrong kind gives "invalid type", an integer out of range "invalid value". The day readers stand
// apart: they answer a failure with an empty optional and no error text.
template <typename T>
std::expected<T, Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Overflow is not checked, so the text must be short: the callers pass at most four characters,
// hence at most 9999. An empty text gives 0, not a failure, which is why the length is settled
// before the call.
std::optional<unsigned> digits(std::string_view text) {
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

std::string describe(const Value& value) {
    switch (value.kind()) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return fmt::format("boolean `{}`", *value.boolean());
        case Kind::Unsigned:
            return fmt::format("integer `{}`", *value.unsigned_integer());
        case Kind::Integer:
            return fmt::format("integer `{}`", *value.integer());
        case Kind::Float:
            // An integer too wide for the integer kinds sits under Float with its digits kept as
            // text. They are asked for first, since the floating point form would name the wrong
            // kind and could lose digits.
            if (const std::string* digits = value.wide_integer()) return fmt::format("integer `{}`", *digits);
            return fmt::format("floating point `{}`", number_text(*value.floating()));
        case Kind::String: {
            // The text goes into error texts and from there into the log: no control character raw.
            std::string text = "string ";
            unicode::append_debug_quoted(text, *value.string(), unicode::IllFormedBytes::Replaced);
            return text;
        }
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    // Each case above returns, so only a kind outside them gets here.
    return {};
}

Error invalid_type(const Value& found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(found), expected), found.error_position()};
}

Error invalid_value(const Value& found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(found), expected), found.error_position()};
}

// Points at the repeated name, through `name_last`, and not at the value that follows it.
Error duplicate_field(const Member& member) {
    return {fmt::format("duplicate field `{}`", member.name), member.name_last};
}

Error trailing_characters(Position position) { return {"trailing characters", position}; }

std::expected<bool, Error> read_bool(const Value& value, std::string_view expected) {
    // The pointer tells whether there is a boolean at all; a `false` in the document is still a
    // non-null pointer.
    if (const bool* flag = value.boolean()) return *flag;
    return fail<bool>(invalid_type(value, expected));
}

std::expected<std::string, Error> read_string(const Value& value, std::string_view expected) {
    if (const std::string* text = value.string()) return *text;
    return fail<std::string>(invalid_type(value, expected));
}

// Null succeeds with an empty inner optional, so a caller can tell it from a failure, which leaves
// the outer `expected` without a value.
std::expected<std::optional<std::string>, Error> read_optional_string(const Value& value, std::string_view expected) {
    if (value.is_null()) return std::optional<std::string>();
    if (const std::string* text = value.string()) return std::optional<std::string>(*text);
    return fail<std::optional<std::string>>(invalid_type(value, expected));
}

// With a `max` of 4294967295, the value 4294967296 is an invalid value, and so is -1, while 1.5 or
// a string is an invalid type.
std::expected<uint64_t, Error> read_unsigned(const Value& value, uint64_t max, std::string_view expected) {
    if (const uint64_t* number = value.unsigned_integer()) {
        if (*number <= max) return *number;
        return fail<uint64_t>(invalid_value(value, expected));
    }
    // An integer out of range is a wrong value, not a wrong type, however wide it is.
    if (value.integer() != nullptr || value.wide_integer() != nullptr) return fail<uint64_t>(invalid_value(value, expected));
    return fail<uint64_t>(invalid_type(value, expected));
}

std::expected<uint32_t, Error> read_u32(const Value& value, std::string_view expected) {
    auto number = read_unsigned(value, std::numeric_limits<uint32_t>::max(), expected);
    if (!number) return fail<uint32_t>(std::move(number.error()));
    // Loses nothing: `read_unsigned` has already refused what exceeds 32 bits.
    return static_cast<uint32_t>(*number);
}

std::expected<uint64_t, Error> read_u64(const Value& value, std::string_view expected) {
    return read_unsigned(value, std::numeric_limits<uint64_t>::max(), expected);
}

std::expected<int64_t, Error> read_i64(const Value& value, std::string_view expected) {
    if (const int64_t* number = value.integer()) return *number;
    if (value.unsigned_integer() != nullptr) {
        // The bound must hold before the cast to signed: 9223372036854775807 is read,
        // 9223372036854775808 is refused as an invalid value.
        auto positive = read_unsigned(value, std::numeric_limits<int64_t>::max(), expected);
        if (!positive) return fail<int64_t>(std::move(positive.error()));
        return static_cast<int64_t>(*positive);
    }
    if (value.wide_integer() != nullptr) return fail<int64_t>(invalid_value(value, expected));
    return fail<int64_t>(invalid_type(value, expected));
}

std::expected<int32_t, Error> read_i32(const Value& value, std::string_view expected) {
    auto wide = read_i64(value, expected);
    if (!wide) return fail<int32_t>(std::move(wide.error()));
    // Compared while still 64 bits wide, as the cast would hide the excess: 2147483648 passes
    // `read_i64` and fails here.
    if (*wide < std::numeric_limits<int32_t>::min() || *wide > std::numeric_limits<int32_t>::max()) {
        return fail<int32_t>(invalid_value(value, expected));
    }
    return static_cast<int32_t>(*wide);
}

std::expected<double, Error> read_f64(const Value& value, std::string_view expected) {
    if (auto number = value.number()) return *number;
    return fail<double>(invalid_type(value, expected));
}

std::expected<std::optional<double>, Error> read_optional_f64(const Value& value, std::string_view expected) {
    if (value.is_null()) return std::optional<double>();
    // Returned only when set: an empty optional would tell the caller that the document holds
    // null, not that the kind is wrong.
    if (auto number = value.number()) return number;
    return fail<std::optional<double>>(invalid_type(value, expected));
}

// Hands out a reference into `value`, not a copy, so the document must outlive the use of the
// result.
std::expected<std::reference_wrapper<const Array>, Error> read_array(const Value& value, std::string_view expected) {
    if (const Array* elements = value.array()) return std::cref(*elements);
    return fail<std::reference_wrapper<const Array>>(invalid_type(value, expected));
}

std::expected<std::reference_wrapper<const Object>, Error> read_object(const Value& value, std::string_view expected) {
    if (const Object* members = value.object()) return std::cref(*members);
    return fail<std::reference_wrapper<const Object>>(invalid_type(value, expected));
}

// The first element that is not a string fails the whole read, with that element's position.
// Duplicates merge silently, and an empty array gives an empty set.
std::expected<std::set<std::string>, Error> read_string_set(const Value& value) {
    auto elements = read_array(value);
    if (!elements) return fail<std::set<std::string>>(std::move(elements.error()));
    std::set<std::string> texts;
    for (const Value& element : elements->get()) {
        auto text = read_string(element);
        if (!text) return fail<std::set<std::string>>(std::move(text.error()));
        texts.insert(std::move(*text));
    }
    return texts;
}

// A value that is not a string gives the same empty answer as a malformed day.
std::optional<std::chrono::year_month_day> read_day(const Value& value) {
    const std::string* text = value.string();
    if (text == nullptr) return std::nullopt;
    return read_day_text(*text);
}

std::optional<std::chrono::year_month_day> read_day_text(std::string_view view) {
    // The size is tested first because the indexing after it relies on ten characters. It also
    // refuses unpadded forms such as "2024-2-3".
    if (view.size() != 10 || view[4] != '-' || view[7] != '-') return std::nullopt;
    const auto year = digits(view.substr(0, 4));
    const auto month = digits(view.substr(5, 2));
    const auto day = digits(view.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                           std::chrono::day(*day)};
    // Digits in the right places do not make a day: "2023-02-29" gets this far and is refused
    // here.
    if (!date.ok()) return std::nullopt;
    return date;
}

}  // namespace vellumary::json
