#include "core/net/sse.h"

#include "core/base/unicode.h"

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

// Most text is ASCII: runs of it are skipped eight bytes at a time, and each other character is
// checked on its own, which is the whole check since a valid text is a row of valid characters.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        for (; i + 8 <= text.size(); i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
        }
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        if (i == text.size()) return true;
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
        if (length > text.size() - i || !unicode::is_valid_utf8(text.substr(i, length))) return false;
        i += length;
    }
    return true;
}

// The position of the next byte `wanted` at or after `from`, remembered in `cached` so that a
// long piece is scanned once for each terminator kind.
std::size_t next_of(std::string_view bytes, std::size_t from, char wanted, std::size_t& cached) {
    if (cached != std::string_view::npos && cached >= from) return cached;
    const void* found = std::memchr(bytes.data() + from, wanted, bytes.size() - from);
    cached = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : std::string_view::npos;
    return cached;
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
        if (!bytes.empty() && bytes.front() == '\n') pos = 1;
    }
    std::size_t next_lf = std::string_view::npos;
    std::size_t next_cr = std::string_view::npos;
    bool lf_seen_end = false;
    bool cr_seen_end = false;
    while (pos < bytes.size()) {
        const std::size_t lf = lf_seen_end ? std::string_view::npos : next_of(bytes, pos, '\n', next_lf);
        const std::size_t cr = cr_seen_end ? std::string_view::npos : next_of(bytes, pos, '\r', next_cr);
        lf_seen_end = lf == std::string_view::npos;
        cr_seen_end = cr == std::string_view::npos;
        const std::size_t end = std::min(lf, cr);
        if (end == std::string_view::npos) {
            const auto rest = bytes.substr(pos);
            if (discarding_) return;
            if (pending_.size() + rest.size() > line_limit_) {
                report_too_long(visit);
                discarding_ = true;
                return;
            }
            pending_.append(rest);
            return;
        }
        std::size_t next = end + 1;
        if (bytes[end] == '\r') {
            if (next == bytes.size()) {
                after_cr_ = true;
            } else if (bytes[next] == '\n') {
                ++next;
            }
        }
        const auto segment = bytes.substr(pos, end - pos);
        pos = next;
        if (discarding_) {
            discarding_ = false;
            pending_.clear();
            continue;
        }
        std::string_view text = segment;
        if (!pending_.empty()) {
            pending_.append(segment);
            text = pending_;
        }
        if (text.size() > line_limit_) {
            report_too_long(visit);
            continue;
        }
        if (bom_pending_) {
            bom_pending_ = false;
            if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
        }
        line(text, visit);
        pending_.clear();  // keeps its storage for the next split line
    }
}

void Decoder::line(std::string_view text, ItemVisitor visit) {
    if (!valid_utf8(text)) return fail({DecodeError::Kind::NotUtf8, 0}, visit);
    if (text.empty()) return dispatch(visit);
    if (skipping_ || text.front() == ':') return;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return field(text, {}, visit);
    auto value = text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    field(text.substr(0, colon), value, visit);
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
