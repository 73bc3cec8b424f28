#include "core/net/sse.h"

#include "core/base/unicode.h"

#include <cstring>
#include <experimental/simd>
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

using Block = std::experimental::native_simd<unsigned char>;
constexpr unsigned char line_feed = '\n';
constexpr unsigned char carriage_return = '\r';
constexpr unsigned char first_non_ascii = 0x80;

Block load(const unsigned char* at) { return Block(at, std::experimental::element_aligned); }

// Inlined: as a call it took the mask through memory, on the path of every line.
template <typename Mask>
[[gnu::always_inline]] inline std::size_t first_lane(const Mask& mask) {
    return static_cast<std::size_t>(std::experimental::find_first_set(mask));
}

// The lanes of a block from `skip` on.
auto lanes_from(std::size_t skip) {
    const Block lane([](auto index) { return static_cast<unsigned char>(index); });
    return lane >= static_cast<unsigned char>(skip);
}

// The first byte at or after `from` that is not ASCII; the size when there is none. The last
// bytes are read as the block that ends with the text, its lanes already looked at skipped.
// Inlined into the UTF-8 check, which calls it once for each character that is not ASCII.
[[gnu::always_inline]] inline std::size_t next_non_ascii(std::string_view text, std::size_t from) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = from;
    for (; i + Block::size() <= size; i += Block::size()) {
        const auto high = load(data + i) >= first_non_ascii;
        if (std::experimental::any_of(high)) return i + first_lane(high);
    }
    if (i == size) return size;
    if (size >= Block::size()) {
        const std::size_t base = size - Block::size();
        const auto high = lanes_from(i - base) && load(data + base) >= first_non_ascii;
        return std::experimental::any_of(high) ? base + first_lane(high) : size;
    }
    while (i < size && data[i] < first_non_ascii) ++i;
    return i;
}

// Most text is ASCII: runs of it are skipped a block at a time, and each other character is
// checked on its own, which is the whole check since a valid text is a row of valid characters.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = next_non_ascii(text, 0); i < text.size(); i = next_non_ascii(text, i)) {
        // Two-byte characters (Latin letters) are the usual ones: C2..DF and one continuation byte.
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        const std::size_t length = sequence_length(lead);
        if (length > text.size() - i || !unicode::is_valid_utf8(text.substr(i, length))) return false;
        i += length;
    }
    return true;
}

struct LineEnd {
    std::size_t at = std::string_view::npos;          // the first CR or LF, npos when none
    std::size_t first_high = std::string_view::npos;  // the first byte before it that is not ASCII
};

// Looks at the block at `base` from lane `skip` on; true when it holds the line end. Inlined so
// that the loop over whole blocks drops the lane test.
[[gnu::always_inline]] inline bool scan_block(const unsigned char* data, std::size_t base, std::size_t skip,
                                              LineEnd& found) {
    const Block block = load(data + base);
    const auto fresh = lanes_from(skip);
    const auto high = fresh && block >= first_non_ascii;
    if (found.first_high == std::string_view::npos && std::experimental::any_of(high)) {
        found.first_high = base + first_lane(high);
    }
    const auto ends = fresh && (block == line_feed || block == carriage_return);
    if (!std::experimental::any_of(ends)) return false;
    found.at = base + first_lane(ends);
    if (found.first_high > found.at) found.first_high = std::string_view::npos;
    return true;
}

// One pass for both terminators, a block of bytes at a time, noting on the way where the line
// stops being plain ASCII so that the UTF-8 check can skip what comes before. A piece's last
// bytes are read as the block that ends with them, its lanes already looked at skipped.
LineEnd find_line_end(std::string_view bytes, std::size_t from) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    LineEnd found;
    std::size_t i = from;
    for (; i + Block::size() <= size; i += Block::size()) {
        if (scan_block(data, i, 0, found)) return found;
    }
    if (i == size) return found;
    if (size >= Block::size()) {
        const std::size_t base = size - Block::size();
        scan_block(data, base, i - base, found);
        return found;
    }
    for (; i < size; ++i) {
        if (data[i] == line_feed || data[i] == carriage_return) {
            found.at = i;
            return found;
        }
        if (data[i] >= first_non_ascii && found.first_high == std::string_view::npos) found.first_high = i;
    }
    return found;
}

// `at` as an offset from `base`, npos staying npos.
std::size_t offset_from(std::size_t base, std::size_t at) {
    return at == std::string_view::npos ? at : at - base;
}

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

void Decoder::feed(std::string_view bytes, ItemVisitor visit) {
    // An empty piece keeps a pending CR: the LF that may follow still belongs to it.
    if (bytes.empty()) return;
    std::size_t pos = 0;
    if (after_cr_) {
        after_cr_ = false;
        if (bytes.front() == '\n') pos = 1;
    }
    while (pos < bytes.size()) {
        const LineEnd found = find_line_end(bytes, pos);
        if (found.at == std::string_view::npos) {
            return keep_pending(bytes.substr(pos), offset_from(pos, found.first_high), visit);
        }
        const std::size_t end = found.at;
        std::size_t next = end + 1;
        if (bytes[end] == '\r') {
            if (next == bytes.size()) {
                after_cr_ = true;
            } else if (bytes[next] == '\n') {
                ++next;
            }
        }
        const auto segment = bytes.substr(pos, end - pos);
        std::size_t first_high = offset_from(pos, found.first_high);
        pos = next;
        if (discarding_) {
            discarding_ = false;
            pending_.clear();
            continue;
        }
        std::string_view text = segment;
        if (!pending_.empty()) {
            if (pending_first_high_ != std::string_view::npos) {
                first_high = pending_first_high_;
            } else if (first_high != std::string_view::npos) {
                first_high += pending_.size();
            }
            pending_.append(segment);
            text = pending_;
        }
        if (text.size() > line_limit_) {
            report_too_long(visit);
            continue;
        }
        if (bom_pending_) {
            bom_pending_ = false;
            if (text.starts_with(byte_order_mark)) {
                text.remove_prefix(byte_order_mark.size());
                first_high = 0;  // the mark was the first such byte: the check covers the rest
            }
        }
        line(text, first_high, visit);
        pending_.clear();  // keeps its storage for the next split line
    }
}

void Decoder::keep_pending(std::string_view rest, std::size_t first_high, ItemVisitor visit) {
    if (discarding_) return;
    if (pending_.size() + rest.size() > line_limit_) {
        report_too_long(visit);
        discarding_ = true;
        return;
    }
    if (pending_.empty()) {
        pending_first_high_ = first_high;
    } else if (pending_first_high_ == std::string_view::npos && first_high != std::string_view::npos) {
        pending_first_high_ = pending_.size() + first_high;
    }
    pending_.append(rest);
}

void Decoder::line(std::string_view text, std::size_t first_high, ItemVisitor visit) {
    // What comes before `first_high` is ASCII, so the text is valid when the rest is.
    if (first_high != std::string_view::npos && !valid_utf8(text.substr(first_high))) {
        return fail({DecodeError::Kind::NotUtf8, 0}, visit);
    }
    if (text.empty()) return dispatch(visit);
    if (skipping_ || text.front() == ':') return;
    // Most lines are data lines: their name needs no search for the colon.
    if (text.starts_with("data:")) return field("data", value_after(text, 4), visit);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return field(text, {}, visit);
    field(text.substr(0, colon), value_after(text, colon), visit);
}

void Decoder::field(std::string_view name, std::string_view value, ItemVisitor visit) {
    if (name == "data") {
        std::string& data = building().data;
        const std::size_t joined = data.size() + (has_data_ ? 1 : 0) + value.size();
        if (joined > data_limit_) return fail({DecodeError::Kind::DataTooLarge, data_limit_}, visit);
        if (has_data_) data.push_back('\n');
        data.append(value);
        has_data_ = true;
        has_fields_ = true;
    } else if (name == "event") {
        name_.assign(value);
        has_name_ = true;
        has_fields_ = true;
    } else if (name == "id") {
        if (value.find('\0') != std::string_view::npos) return;
        last_id_ = value.empty() ? nullptr : std::make_shared<const std::string>(value);
        has_fields_ = true;
    }
    // Any other field ("retry" among them) is ignored.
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
    // The name's buffer is kept from one event to the next while they have names.
    if (!named) {
        event.event.reset();
    } else if (event.event) {
        event.event->assign(name_);
    } else {
        event.event.emplace(name_);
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
