// Decoder of server-sent events: body pieces in, events out, the same events for every split
// of a stream. Failures are items in their place; the decoder then skips to the next blank line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary::sse {

struct DecodeError {
    enum class Kind : uint8_t { LineTooLong, NotUtf8, DataTooLarge, Cut };
    Kind kind = Kind::Cut;
    std::size_t limit = 0;  // the line limit (LineTooLong) or the data limit (DataTooLarge)

    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

struct Event {
    std::string data;
    std::optional<std::string> event;        // never empty
    std::shared_ptr<const std::string> id;   // the last event id when the event was completed

    friend bool operator==(const Event& a, const Event& b) {
        const bool same_id = (!a.id && !b.id) || (a.id && b.id && *a.id == *b.id);
        return a.data == b.data && a.event == b.event && same_id;
    }
};

struct Item {
    using Event = sse::Event;
    struct Done {
        friend bool operator==(const Done&, const Done&) = default;
    };
    using Error = DecodeError;
    using Value = std::variant<Event, Done, Error>;

    Value value;

    [[nodiscard]] const Event* event() const { return std::get_if<Event>(&value); }
    [[nodiscard]] bool is_done() const { return std::holds_alternative<Done>(value); }
    [[nodiscard]] const Error* error() const { return std::get_if<Error>(&value); }

    friend bool operator==(const Item&, const Item&) = default;
};

class Decoder {
public:
    static constexpr std::size_t standard_line_limit = 1'048'576;
    static constexpr std::size_t standard_data_limit = 4'194'304;

    explicit Decoder(std::size_t line_limit = standard_line_limit, std::size_t data_limit = standard_data_limit);

    // Any split of the stream is allowed, single bytes and split CR LF pairs included.
    [[nodiscard]] std::vector<Item> feed(std::string_view bytes);
    // The same, appending to `items`.
    void feed(std::string_view bytes, std::vector<Item>& items);

    // Once, after the body ended: Cut when the stream stopped inside a line or an event.
    [[nodiscard]] std::expected<void, DecodeError> finish() &&;

private:
    void line(std::string_view text, std::vector<Item>& items);
    void field(std::string_view name, std::string_view value, std::vector<Item>& items);
    void dispatch(std::vector<Item>& items);
    void fail(DecodeError error, std::vector<Item>& items);
    void reset_event();
    void report_too_long(std::vector<Item>& items);

    std::string pending_;
    std::size_t line_limit_;
    bool after_cr_ = false;
    bool discarding_ = false;
    bool bom_pending_ = true;
    std::string data_;
    bool has_data_ = false;
    std::optional<std::string> event_;
    std::shared_ptr<const std::string> last_id_;
    std::size_t data_limit_;
    bool has_fields_ = false;
    bool skipping_ = false;
};

}  // namespace vellumary::sse
