#include "core/net/ip_address.h"

#include <fmt/format.h>

namespace vellumary::ip {

namespace {

[[nodiscard]] bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[nodiscard]] std::optional<int> hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Reads the dotted IPv4 tail of an IPv6 text into two groups.
[[nodiscard]] bool read_embedded_ipv4(std::string_view text, std::size_t& at, Ipv6& address, std::size_t& piece) {
    if (piece > 6) return false;
    int numbers_seen = 0;
    while (at < text.size()) {
        if (numbers_seen > 0) {
            if (text[at] != '.' || numbers_seen >= 4) return false;
            ++at;
        }
        if (at >= text.size() || !is_digit(text[at])) return false;
        std::optional<int> value;
        while (at < text.size() && is_digit(text[at])) {
            const int digit = text[at] - '0';
            if (!value) {
                value = digit;
            } else if (*value == 0) {
                return false;
            } else {
                *value = *value * 10 + digit;
            }
            if (*value > 255) return false;
            ++at;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4;
}

// The first longest run of at least two zero groups, as (start, length); length 0 when none.
[[nodiscard]] std::pair<std::size_t, std::size_t> zero_run(const Ipv6& address, std::size_t groups) {
    std::size_t best_start = 0;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < groups;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < groups && address[end] == 0) ++end;
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        i = end;
    }
    if (best_length < 2) return {0, 0};
    return {best_start, best_length};
}

[[nodiscard]] std::string format_groups(const Ipv6& address, std::size_t groups) {
    const auto [start, length] = zero_run(address, groups);
    std::string out;
    for (std::size_t i = 0; i < groups; ++i) {
        if (length != 0 && i == start) {
            out += (i == 0) ? "::" : ":";
            i += length - 1;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i + 1 < groups) out += ':';
    }
    return out;
}

}  // namespace

std::optional<uint32_t> parse_ipv4_dotted(std::string_view text) {
    uint32_t address = 0;
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        const std::size_t start = at;
        uint32_t value = 0;
        while (at < text.size() && is_digit(text[at]) && at - start < 3) value = value * 10 + (text[at++] - '0');
        const std::size_t length = at - start;
        if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) return std::nullopt;
        address = (address << 8) | value;
        if (++parts < 4) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
    }
    if (at != text.size()) return std::nullopt;
    return address;
}

std::string format_ipv4(uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    if (at < text.size() && text[at] == ':') {
        if (at + 1 >= text.size() || text[at + 1] != ':') return std::nullopt;
        at += 2;
        compress = ++piece;
    }
    while (at < text.size()) {
        if (piece == 8) return std::nullopt;
        if (text[at] == ':') {
            if (compress) return std::nullopt;
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at < text.size()) {
            const auto digit = hex_value(text[at]);
            if (!digit) break;
            value = value * 16 + static_cast<unsigned>(*digit);
            ++at;
            ++length;
        }
        if (at < text.size() && text[at] == '.') {
            if (length == 0) return std::nullopt;
            at -= length;
            if (!read_embedded_ipv4(text, at, address, piece)) return std::nullopt;
            break;
        }
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (at >= text.size()) return std::nullopt;
        } else if (at < text.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

bool is_ipv4_mapped(const Ipv6& address) {
    for (std::size_t i = 0; i < 5; ++i) {
        if (address[i] != 0) return false;
    }
    return address[5] == 0xFFFF;
}

std::string format_ipv6(const Ipv6& address) { return format_groups(address, 8); }

std::string format_ipv6_canonical(const Ipv6& address) {
    if (!is_ipv4_mapped(address)) return format_ipv6(address);
    const uint32_t embedded = (uint32_t{address[6]} << 16) | address[7];
    return "::ffff:" + format_ipv4(embedded);
}

}  // namespace vellumary::ip
