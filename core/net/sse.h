// Decoder of server-sent events: body pieces in, events out, the same events for every split
// of a stream. Failures are items in their place; the decoder then skips to the next blank line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// A borrowed callable that takes each decoded item; it lives only as long as the call it is
// passed to, and never allocates.
class ItemVisitor {
public:
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, ItemVisitor> && std::invocable<F&, const Item&>)
    ItemVisitor(F&& visit)  // NOLINT: implicit by design
        : object_(const_cast<void*>(static_cast<const void*>(&visit))),
          call_([](void* object, const Item& item) { (*static_cast<std::remove_reference_t<F>*>(object))(item); }) {}

    void operator()(const Item& item) const { call_(object_, item); }

private:
    void* object_;
    void (*call_)(void*, const Item&);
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
    // The same, handing each item to `visit` as it completes. An event's strings are the
    // decoder's own and are reused for the next event: `visit` copies what it keeps.
    void feed(std::string_view bytes, ItemVisitor visit);

    // Once, after the body ended: Cut when the stream stopped inside a line or an event.
    [[nodiscard]] std::expected<void, DecodeError> finish() &&;

private:
    // The UTF-8 check runs along the scan, each character that is not ASCII checked where it
    // lies; a character split between pieces is carried. Both return where the scan goes on.
    std::size_t check_character(std::string_view bytes, std::size_t at);
    std::size_t finish_character(std::string_view bytes);
    // The line ending at `end`, whose bytes in this piece begin at `start`; returns where the
    // next line begins.
    std::size_t end_line(std::string_view bytes, std::size_t start, std::size_t end, ItemVisitor visit);
    void keep_pending(std::string_view rest, ItemVisitor visit);
    void line(std::string_view text, bool valid, ItemVisitor visit);
    void field(std::string_view name, std::string_view value, ItemVisitor visit);
    void add_data(std::string_view value, ItemVisitor visit);
    void set_name(std::string_view value);
    void dispatch(ItemVisitor visit);
    void fail(DecodeError error, ItemVisitor visit);
    void reset_event();
    void report_too_long(ItemVisitor visit);
    [[nodiscard]] Event& building() { return *std::get_if<Event>(&building_.value); }

    std::string pending_;
    bool line_invalid_ = false;  // the line being read holds a byte that is not valid UTF-8
    std::array<char, 4> carry_{};  // the first bytes of a character split between pieces
    std::size_t carry_size_ = 0;
    std::size_t carry_need_ = 0;  // the bytes it still lacks
    std::size_t line_limit_;
    bool after_cr_ = false;
    bool discarding_ = false;
    bool bom_pending_ = true;
    // The event being gathered; its data grows in place and its buffers outlive each event.
    Item building_{Event{}};
    bool has_data_ = false;
    std::string name_;
    bool has_name_ = false;
    std::shared_ptr<const std::string> last_id_;
    std::size_t data_limit_;
    bool has_fields_ = false;
    bool skipping_ = false;
};

}  // namespace vellumary::sse
