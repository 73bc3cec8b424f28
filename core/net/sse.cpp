#include "core/net/sse.h"

#include "core/base/unicode.h"

#include <cstring>

namespace vellumary::sse {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view done_marker = "[DONE]";

// Most lines are ASCII: skip eight bytes at a time before the full check.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return unicode::is_valid_utf8(text.substr(i));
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
                report_too_long(items);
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
            report_too_long(items);
            continue;
        }
        if (bom_pending_) {
            bom_pending_ = false;
            if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
        }
        line(text, items);
        pending_.clear();  // keeps its storage for the next split line
    }
}

void Decoder::line(std::string_view text, std::vector<Item>& items) {
    if (!valid_utf8(text)) return fail({DecodeError::Kind::NotUtf8, 0}, items);
    if (text.empty()) return dispatch(items);
    if (skipping_ || text.front() == ':') return;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return field(text, {}, items);
    auto value = text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    field(text.substr(0, colon), value, items);
}

void Decoder::field(std::string_view name, std::string_view value, std::vector<Item>& items) {
    if (name == "data") {
        const std::size_t joined = data_.size() + (has_data_ ? 1 : 0) + value.size();
        if (joined > data_limit_) return fail({DecodeError::Kind::DataTooLarge, data_limit_}, items);
        if (has_data_) data_.push_back('\n');
        data_.append(value);
        has_data_ = true;
        has_fields_ = true;
    } else if (name == "event") {
        event_.emplace(value);
        has_fields_ = true;
    } else if (name == "id") {
        if (value.find('\0') != std::string_view::npos) return;
        last_id_ = value.empty() ? nullptr : std::make_shared<const std::string>(value);
        has_fields_ = true;
    }
    // Any other field ("retry" among them) is ignored.
}

void Decoder::dispatch(std::vector<Item>& items) {
    has_fields_ = false;
    auto name = std::move(event_);
    event_.reset();
    if (skipping_) {
        skipping_ = false;
        data_.clear();
        has_data_ = false;
        return;
    }
    if (!has_data_) return;
    has_data_ = false;
    std::string data = std::move(data_);
    data_.clear();
    if (data == done_marker) {
        items.push_back(Item{Item::Done{}});
        return;
    }
    if (name && name->empty()) name.reset();
    items.push_back(Item{Event{std::move(data), std::move(name), last_id_}});
}

void Decoder::fail(DecodeError error, std::vector<Item>& items) {
    items.push_back(Item{error});
    reset_event();
    skipping_ = true;
}

void Decoder::reset_event() {
    event_.reset();
    data_.clear();
    has_data_ = false;
    has_fields_ = true;
}

void Decoder::report_too_long(std::vector<Item>& items) {
    pending_.clear();
    bom_pending_ = false;
    fail({DecodeError::Kind::LineTooLong, line_limit_}, items);
}

std::expected<void, DecodeError> Decoder::finish() && {
    const bool clean = pending_.empty() && !discarding_ && !has_fields_;
    pending_ = {};
    data_ = {};
    event_.reset();
    last_id_.reset();
    if (!clean) return std::unexpected(DecodeError{DecodeError::Kind::Cut, 0});
    return {};
}

}  // namespace vellumary::sse
