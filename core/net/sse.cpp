#include "core/net/sse.h"

#include "core/base/unicode.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace vellumary::sse {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view done_marker = "[DONE]";

// The length a lead byte announces; 1 for a byte that cannot lead, so that the check fails on it.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

constexpr unsigned char first_non_ascii = 0x80;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// SSE2 belongs to every x86-64 processor, so the scan needs no dispatch.
constexpr std::size_t block_size = 16;
constexpr std::size_t stretch_size = 64;
constexpr char past_carriage_return = '\r' + 1;

// One bit for each byte of the block that needs a look: one signed comparison catches both the
// control bytes up to CR (LF and CR among them) and every byte that is not ASCII.
uint64_t looks(const unsigned char* at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(past_carriage_return))));
}

// The bits for up to 64 bytes from `base` on. A piece's last bytes are read as the block that
// ends with it; a piece shorter than a block is copied first, after spaces that need no look.
uint64_t looks_from(const unsigned char* data, std::size_t size, std::size_t base) {
    if (size - base >= stretch_size) {
        const unsigned char* at = data + base;
        return looks(at) | looks(at + block_size) << block_size | looks(at + 2 * block_size) << (2 * block_size) |
               looks(at + 3 * block_size) << (3 * block_size);
    }
    const std::size_t count = size - base;
    uint64_t bits = 0;
    std::size_t lane = 0;
    for (; lane + block_size <= count; lane += block_size) bits |= looks(data + base + lane) << lane;
    if (lane == count) return bits;
    const std::size_t rest = count - lane;
    if (size >= block_size) return bits | (looks(data + size - block_size) >> (block_size - rest)) << lane;
    std::array<unsigned char, block_size> copy;
    copy.fill(' ');
    std::memcpy(copy.data(), data + base + lane, rest);
    return bits | looks(copy.data()) << lane;
}

// The bytes of a piece worth a look, 64 at a time, so that a piece's short lines share one scan.
class Scanner {
public:
    Scanner(std::string_view bytes, std::size_t from)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()), base_(from),
          bits_(from < size_ ? looks_from(data_, size_, from) : 0) {}

    // The next byte to look at; npos at the piece's end.
    std::size_t next() {
        while (bits_ == 0) {
            if (size_ - base_ <= stretch_size) return std::string_view::npos;
            base_ += stretch_size;
            bits_ = looks_from(data_, size_, base_);
        }
        const std::size_t at = base_ + static_cast<std::size_t>(std::countr_zero(bits_));
        bits_ &= bits_ - 1;
        return at;
    }

    // Goes on from `from`, which lies past the last byte `next` gave.
    void skip_to(std::size_t from) {
        if (from - base_ < stretch_size) {
            bits_ &= ~uint64_t{0} << (from - base_);
        } else if (from >= size_) {
            base_ = size_;
            bits_ = 0;
        } else {
            base_ = from;
            bits_ = looks_from(data_, size_, from);
        }
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t base_;
    uint64_t bits_;
};

// The value of a field line whose name takes `name_size` bytes and is followed by its colon.
std::string_view value_after(std::string_view text, std::size_t name_size) {
    auto value = text.substr(name_size + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    return value;
}

}  // namespace

Decoder::Decoder(std::size_t line_limit, std::size_t data_limit) : line_limit_(line_limit), data_limit_(data_limit) {}

std::vector<Item> Decoder::feed(std::string_view bytes) {
    std::vector<Item> items;
    feed(bytes, items);
    return items;
}

void Decoder::feed(std::string_view bytes, std::vector<Item>& items) {
    feed(bytes, [&items](const Item& item) { items.push_back(item); });
}

// Inlined into the end of each piece, which nearly always leaves a line open.
[[gnu::always_inline]] inline void Decoder::keep_pending(std::string_view rest, ItemVisitor visit) {
    if (discarding_) return;
    if (pending_.size() + rest.size() > line_limit_) {
        report_too_long(visit);
        discarding_ = true;
        return;
    }
    pending_.append(rest);
}

void Decoder::feed(std::string_view bytes, ItemVisitor visit) {
    // An empty piece keeps a pending CR: the LF that may follow still belongs to it.
    if (bytes.empty()) return;
    std::size_t start = 0;  // where the line being read begins in this piece
    if (after_cr_) {
        after_cr_ = false;
        if (bytes.front() == '\n') start = 1;
    }
    const std::size_t from = carry_need_ > 0 ? finish_character(bytes) : start;
    Scanner scanner(bytes, from);
    for (std::size_t at = scanner.next(); at != std::string_view::npos; at = scanner.next()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= first_non_ascii) {
            if (line_invalid_ || discarding_) continue;
            // Two-byte characters (Latin letters) are the usual ones: C2..DF and one continuation byte.
            if (byte >= 0xC2 && byte <= 0xDF && at + 1 < bytes.size() && is_continuation(bytes[at + 1])) {
                scanner.skip_to(at + 2);
            } else {
                scanner.skip_to(check_character(bytes, at));
            }
        } else if (byte == '\n' || byte == '\r') {
            start = end_line(bytes, start, at, visit);
            scanner.skip_to(start);
        }
    }
    if (start < bytes.size()) keep_pending(bytes.substr(start), visit);
}

std::size_t Decoder::check_character(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = sequence_length(lead);
    const std::size_t left = bytes.size() - at;
    if (length <= left) {
        if (unicode::is_valid_utf8(bytes.substr(at, length))) return at + length;
        line_invalid_ = true;
        return at + 1;  // the next bytes may end the line
    }
    for (std::size_t i = at + 1; i < bytes.size(); ++i) {
        if (!is_continuation(bytes[i])) {
            line_invalid_ = true;
            return at + 1;
        }
    }
    // The character goes on in the next piece.
    std::memcpy(carry_.data(), bytes.data() + at, left);
    carry_size_ = left;
    carry_need_ = length - left;
    return bytes.size();
}

std::size_t Decoder::finish_character(std::string_view bytes) {
    std::size_t at = 0;
    for (; carry_need_ > 0 && at < bytes.size(); ++at) {
        if (!is_continuation(bytes[at])) {
            line_invalid_ = true;
            carry_need_ = 0;
            return at;
        }
        carry_[carry_size_++] = bytes[at];
        --carry_need_;
    }
    if (carry_need_ == 0 && !unicode::is_valid_utf8({carry_.data(), carry_size_})) line_invalid_ = true;
    return at;
}

// Inlined into the end of each line: as a call it saved and restored registers for every line.
[[gnu::always_inline]] inline void Decoder::line(std::string_view text, bool valid, ItemVisitor visit) {
    if (!valid) return fail({DecodeError::Kind::NotUtf8, 0}, visit);
    if (text.empty()) return dispatch(visit);
    if (skipping_ || text.front() == ':') return;
    // Most lines are data and event lines: their names need no search for the colon.
    if (text.starts_with("data:")) return add_data(value_after(text, 4), visit);
    if (text.starts_with("event:")) return set_name(value_after(text, 5));
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return field(text, {}, visit);
    field(text.substr(0, colon), value_after(text, colon), visit);
}

std::size_t Decoder::end_line(std::string_view bytes, std::size_t start, std::size_t end, ItemVisitor visit) {
    std::size_t next = end + 1;
    if (bytes[end] == '\r') {
        if (next == bytes.size()) {
            after_cr_ = true;
        } else if (bytes[next] == '\n') {
            ++next;
        }
    }
    const bool valid = !std::exchange(line_invalid_, false);
    carry_need_ = 0;
    if (discarding_) {
        discarding_ = false;
        pending_.clear();
        return next;
    }
    std::string_view text(bytes.data() + start, end - start);
    if (!pending_.empty()) {
        pending_.append(text);
        text = pending_;
    }
    if (text.size() > line_limit_) {
        report_too_long(visit);
        return next;
    }
    if (bom_pending_) {
        bom_pending_ = false;
        if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    }
    line(text, valid, visit);
    pending_.clear();  // keeps its storage for the next split line
    return next;
}


void Decoder::field(std::string_view name, std::string_view value, ItemVisitor visit) {
    if (name == "data") {
        add_data(value, visit);
    } else if (name == "event") {
        set_name(value);
    } else if (name == "id") {
        if (value.find('\0') != std::string_view::npos) return;
        last_id_ = value.empty() ? nullptr : std::make_shared<const std::string>(value);
        has_fields_ = true;
    }
    // Any other field ("retry" among them) is ignored.
}

void Decoder::add_data(std::string_view value, ItemVisitor visit) {
    std::string& data = building().data;
    const std::size_t joined = data.size() + (has_data_ ? 1 : 0) + value.size();
    if (joined > data_limit_) return fail({DecodeError::Kind::DataTooLarge, data_limit_}, visit);
    if (has_data_) data.push_back('\n');
    data.append(value);
    has_data_ = true;
    has_fields_ = true;
}

void Decoder::set_name(std::string_view value) {
    name_.assign(value);
    has_name_ = true;
    has_fields_ = true;
}

void Decoder::dispatch(ItemVisitor visit) {
    has_fields_ = false;
    const bool named = std::exchange(has_name_, false) && !name_.empty();
    Event& event = building();
    if (skipping_) {
        skipping_ = false;
        event.data.clear();
        has_data_ = false;
        return;
    }
    if (!has_data_) return;
    has_data_ = false;
    if (event.data == done_marker) {
        event.data.clear();
        visit(Item{Item::Done{}});
        return;
    }
    // The name moves into the event without a copy; the two buffers are kept from one event to
    // the next while they have names. name_ is read only after the next "event" field sets it.
    if (!named) {
        event.event.reset();
    } else if (event.event) {
        event.event->swap(name_);
    } else {
        event.event.emplace(std::move(name_));
    }
    event.id = last_id_;
    visit(building_);
    event.data.clear();  // keeps its storage for the next event
}

void Decoder::fail(DecodeError error, ItemVisitor visit) {
    visit(Item{error});
    reset_event();
    skipping_ = true;
}

void Decoder::reset_event() {
    has_name_ = false;
    building().data.clear();
    has_data_ = false;
    has_fields_ = true;
}

void Decoder::report_too_long(ItemVisitor visit) {
    pending_.clear();
    bom_pending_ = false;
    fail({DecodeError::Kind::LineTooLong, line_limit_}, visit);
}

std::expected<void, DecodeError> Decoder::finish() && {
    const bool clean = pending_.empty() && !discarding_ && !has_fields_;
    pending_ = {};
    building_ = Item{Event{}};
    name_ = {};
    last_id_.reset();
    if (!clean) return std::unexpected(DecodeError{DecodeError::Kind::Cut, 0});
    return {};
}

}  // namespace vellumary::sse
