// The strict reader: nlohmann-json's SAX parser drives a small document builder. The parser does
// not report where its events happen, so the input runs through an iterator that records how far
// the parser has read; the builder turns that into positions, and on a failure looks at the text
// after the last event to name what was wrong in the reader's own words.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>

#include "core/json/selective.h"

namespace vellumary::json {

namespace {

// Forwards the text byte by byte and records in `*cursor` how many bytes the parser took.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        *cursor_ = ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

private:
    const char* at_;
    const char** cursor_;
};

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool starts_value(char c) { return c == '"' || c == '-' || is_digit(c) || c == 't' || c == 'f' || c == 'n'; }

// Turns byte counts (which only grow) into positions of the last byte read.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}

    // The position of the last of the first `read` bytes.
    Position at(size_t read) {
        // A failure met at the very end may count one byte past it; never read beyond the text.
        read = std::min(read, text_.size());
        if (read < scanned_) *this = LineCounter(text_);
        for (; scanned_ < read; ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        return {line_, static_cast<uint32_t>(read - line_start_)};
    }

private:
    std::string_view text_;
    size_t scanned_ = 0;
    uint32_t line_ = 1;
    size_t line_start_ = 0;
};

// What the parser wants next, as far as the events tell.
enum class Expect : uint8_t {
    RootValue,
    Value,              // after ":"
    ValueOrArrayEnd,    // after "["
    ElementAfterComma,  // after "," in an array
    KeyOrObjectEnd,     // after "{"
    Key,                // after "," in an object
    Colon,              // after a key
    CommaOrObjectEnd,
    CommaOrArrayEnd,
    End,
};

constexpr std::string_view byte_order_mark_start = "\xEF";

}  // namespace

class DocumentBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    DocumentBuilder(std::string_view text, KeepValue keep)
        : text_(text), cursor_(text.data()), lines_(text), keep_(keep) {}

    [[nodiscard]] const char** cursor() { return &cursor_; }

    bool null() override { return scalar(std::monostate{}); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(static_cast<int64_t>(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(static_cast<uint64_t>(value)); }
    bool number_float(number_float_t value, const string_t& written) override {
        if (is_integer_text(written)) return scalar(Value::WideInteger{static_cast<double>(value), written});
        return scalar(static_cast<double>(value));
    }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t&) override { return false; }  // never produced by the text parser

    bool start_object(std::size_t) override { return open(Object{}); }
    bool start_array(std::size_t) override { return open(Array{}); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        const size_t end = read();
        last_end_ = end;
        expect_ = Expect::Colon;
        if (!skipped_.empty()) return true;
        if (keep_ != nullptr && !keep_(path_, PathStep{true, name, 0})) {
            skip_member_ = true;
            return true;
        }
        Object& members = std::get<Object>(stack_.back()->data_);
        // The member exists from its name on, so that a repeated name is seen even when its value
        // is never reached; until the value arrives it is a null placed past the end.
        members.push_back({std::move(name), lines_.at(end), Value({}, past_end, past_end)});
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
        if (!error_) error_ = describe_failure(failure);
        return false;
    }

    [[nodiscard]] Partial finish() && {
        if (!has_root_) root_ = Value({}, past_end, past_end);
        // The parser takes a NUL byte for the end of the text; anything from there on is text
        // after the value like any other.
        if (!error_ && has_root_) {
            if (const size_t at = skip_whitespace(last_end_); at < text_.size()) error_ = at_byte("trailing characters", at);
        }
        return {std::move(root_), std::move(error_)};
    }

private:
    [[nodiscard]] size_t read() const { return static_cast<size_t>(cursor_ - text_.data()); }

    // The first byte of the token that the parser just delivered: after the last event come only
    // whitespace and at most one ":" or ",".
    [[nodiscard]] size_t token_start() const {
        size_t at = skip_whitespace(last_end_);
        if (at < text_.size() && (text_[at] == ':' || text_[at] == ',')) at = skip_whitespace(at + 1);
        return at;
    }

    [[nodiscard]] size_t skip_whitespace(size_t at) const {
        while (at < text_.size() && is_whitespace(text_[at])) ++at;
        return at;
    }

    // The parser reads one byte past a number before it ends it.
    [[nodiscard]] size_t number_end(size_t end) const { return is_digit(text_[end - 1]) ? end : end - 1; }

    Value& place(Value value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            has_root_ = true;
            return root_;
        }
        Value& parent = *stack_.back();
        if (auto* members = std::get_if<Object>(&parent.data_)) {
            members->back().value = std::move(value);
            return members->back().value;
        }
        auto& elements = std::get<Array>(parent.data_);
        elements.push_back(std::move(value));
        return elements.back();
    }

    void after_value() {
        if (!skipped_.empty()) {
            expect_ = skipped_.back() ? Expect::CommaOrObjectEnd : Expect::CommaOrArrayEnd;
        } else if (stack_.empty()) {
            expect_ = Expect::End;
        } else {
            expect_ = stack_.back()->kind() == Kind::Object ? Expect::CommaOrObjectEnd : Expect::CommaOrArrayEnd;
        }
    }

    // Whether the value that begins now is built, and the step that leads to it from its container.
    // The root is always built; it has no step.
    struct Placement {
        bool built = true;
        PathStep step;
    };
    Placement placement() {
        if (!skipped_.empty()) return {false, {}};
        if (stack_.empty()) return {};
        if (stack_.back()->kind() == Kind::Object) {
            const bool built = !std::exchange(skip_member_, false);
            return {built, {true, built ? std::string_view(std::get<Object>(stack_.back()->data_).back().name) : "", 0}};
        }
        const PathStep step{false, {}, elements_.back()++};
        return {keep_ == nullptr || keep_(path_, step), step};
    }

    static bool is_integer_text(std::string_view text) {
        if (text.starts_with('-')) text.remove_prefix(1);
        return !text.empty() && std::ranges::all_of(text, is_digit);
    }

    bool scalar(Value::Data data) {
        const bool is_number = std::holds_alternative<uint64_t>(data) || std::holds_alternative<int64_t>(data) ||
                               std::holds_alternative<double>(data) || std::holds_alternative<Value::WideInteger>(data);
        const size_t start = token_start();
        const size_t end = is_number ? number_end(read()) : read();
        if (placement().built) {
            const Position first = lines_.at(start + 1);
            place(Value(std::move(data), first, lines_.at(end)));
        }
        last_end_ = end;
        after_value();
        return true;
    }

    bool open(Value::Data container) {
        const size_t end = read();
        if (stack_.size() + skipped_.size() >= max_depth) {
            error_ = Error{"recursion limit exceeded", lines_.at(end)};
            return false;
        }
        const bool is_object = std::holds_alternative<Object>(container);
        last_end_ = end;
        expect_ = is_object ? Expect::KeyOrObjectEnd : Expect::ValueOrArrayEnd;
        const Placement at = placement();
        if (!at.built) {
            skipped_.push_back(is_object);
            return true;
        }
        if (!stack_.empty()) {
            // The name is copied: the step must outlive the member it names.
            step_names_.emplace_back(at.step.name);
            path_.push_back({at.step.in_object, step_names_.back(), at.step.index});
        }
        const Position bracket = lines_.at(end);
        stack_.push_back(&place(Value(std::move(container), bracket, bracket)));
        elements_.push_back(0);
        return true;
    }

    bool close() {
        const size_t end = read();
        last_end_ = end;
        if (!skipped_.empty()) {
            skipped_.pop_back();
            after_value();
            return true;
        }
        stack_.back()->last_ = lines_.at(end);
        stack_.pop_back();
        elements_.pop_back();
        if (!stack_.empty()) {
            path_.pop_back();
            step_names_.pop_back();
        }
        after_value();
        return true;
    }

    Error at_byte(std::string message, size_t index) { return {std::move(message), lines_.at(index + 1)}; }
    Error at_end(std::string message) { return {std::move(message), lines_.at(text_.size())}; }

    // The lexer's own words for a malformed token, without the parser's frame around them.
    static std::string lexer_message(const nlohmann::detail::exception& failure) {
        std::string_view text = failure.what();
        if (const size_t dash = text.find(" - "); dash != std::string_view::npos) text.remove_prefix(dash + 3);
        if (const size_t tail = text.find("; last read:"); tail != std::string_view::npos) text = text.substr(0, tail);
        return std::string(text);
    }

    Error describe_failure(const nlohmann::detail::exception& failure) {
        // The parser's range error for a float that is not finite (1e999).
        if (failure.id == 406) return {"number out of range", lines_.at(read())};
        // The separators the parser took after the last event have no events of their own.
        Expect expect = expect_;
        size_t at = skip_whitespace(last_end_);
        const auto take_separator = [&](char separator, Expect then) {
            if (at == text_.size() || text_[at] != separator) return false;
            at = skip_whitespace(at + 1);
            expect = then;
            return true;
        };
        switch (expect) {
            case Expect::Colon:
                if (at == text_.size()) return at_end("EOF while parsing an object");
                if (!take_separator(':', Expect::Value)) return at_byte("expected `:`", at);
                break;
            case Expect::CommaOrObjectEnd:
                if (at == text_.size()) return at_end("EOF while parsing an object");
                if (!take_separator(',', Expect::Key)) return at_byte("expected `,` or `}`", at);
                break;
            case Expect::CommaOrArrayEnd:
                if (at == text_.size()) return at_end("EOF while parsing a list");
                if (!take_separator(',', Expect::ElementAfterComma)) return at_byte("expected `,` or `]`", at);
                break;
            case Expect::End:
                return at_byte("trailing characters", at);
            default:
                break;
        }
        const bool eof = at == text_.size();
        const char next = eof ? '\0' : text_[at];
        switch (expect) {
            case Expect::KeyOrObjectEnd:
            case Expect::Key:
                if (eof) return at_end("EOF while parsing an object");
                if (expect == Expect::Key && next == '}') return at_byte("trailing comma", at);
                if (next != '"') return at_byte("key must be a string", at);
                return {lexer_message(failure), lines_.at(read())};
            case Expect::ValueOrArrayEnd:
                if (eof) return at_end("EOF while parsing a list");
                break;
            case Expect::ElementAfterComma:
                if (next == ']') return at_byte("trailing comma", at);
                break;
            default:
                break;
        }
        if (eof) return at_end("EOF while parsing a value");
        if (!starts_value(next)) return at_byte("expected value", at);
        return {lexer_message(failure), lines_.at(read())};
    }

    std::string_view text_;
    const char* cursor_;
    LineCounter lines_;
    KeepValue keep_;
    std::vector<Value*> stack_;  // the open containers; each lies in its parent, which does not grow meanwhile
    std::vector<size_t> elements_;  // for each open container, the elements met so far
    std::vector<PathStep> path_;    // the steps from the root to the innermost open container
    std::deque<std::string> step_names_;  // the names `path_` points into; a deque never moves them
    std::vector<bool> skipped_;     // the open containers that are not built, innermost last: true for an object
    bool skip_member_ = false;      // the value of the member just named is not built
    Value root_;
    bool has_root_ = false;
    size_t last_end_ = 0;  // bytes up to the end of the last event's token
    Expect expect_ = Expect::RootValue;
    std::optional<Error> error_;
};

std::string Error::text() const { return fmt::format("{} at line {} column {}", message, position.line, position.column); }

std::optional<double> Value::number() const {
    if (const auto* value = floating()) return *value;
    if (const auto* value = unsigned_integer()) return static_cast<double>(*value);
    if (const auto* value = integer()) return static_cast<double>(*value);
    return std::nullopt;
}

Partial parse_partial(std::string_view text) { return parse_partial(text, nullptr); }

Partial parse_partial(std::string_view text, KeepValue keep) {
    // The parser would skip a byte-order mark; here it is what it is, no value.
    if (text.starts_with(byte_order_mark_start)) {
        return {Value({}, past_end, past_end), Error{"expected value", {1, 1}}};
    }
    DocumentBuilder builder(text, keep);
    const char* begin = text.data();
    CountingIterator first(begin, builder.cursor());
    CountingIterator last(begin + text.size(), builder.cursor());
    (void)nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    return std::move(builder).finish();
}

std::expected<Value, Error> parse(std::string_view text) {
    Partial partial = parse_partial(text);
    if (partial.error) return std::unexpected(std::move(*partial.error));
    return std::move(partial.root);
}

}  // namespace vellumary::json
