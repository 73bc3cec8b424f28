/*
 * Turns bytes into Base64 text with the "+" and "/" alphabet, and back. Both directions gather 24
 * bits at a time in an integer, three bytes against four symbols, and treat a short last group
 * separately. Encoding always pads; decoding also takes unpadded text, but gives no value for any
 * other character, whitespace included.
 */
#include "core/base/base64.h"

#include <cstdint>

namespace vellumary::base64 {

namespace {
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string encode(std::span<const unsigned char> bytes) {
    std::string out;
    // Rounded up to whole groups, so this is the exact length: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        const uint32_t group = (uint32_t{bytes[index]} << 16) | (uint32_t{bytes[index + 1]} << 8) | bytes[index + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    const size_t rest = bytes.size() - index;
    if (rest == 0) return out;
    uint32_t group = uint32_t{bytes[index]} << 16;
    if (rest == 2) group |= uint32_t{bytes[index + 1]} << 8;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
    out += '=';
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<unsigned char>> decode(std::string_view text) {
    size_t padding = 0;
    while (padding < 2 && text.ends_with('=')) {
        text.remove_suffix(1);
        ++padding;
    }
    const size_t rest = text.size() % 4;
    // A single leftover symbol carries 6 bits, too few for a byte.
    if (rest == 1) return std::nullopt;
    // Padding must follow a short group: "TWE=" passes, while "TWE==" and "TWFu=" are refused.
    if (padding > 0 && rest != 2 && !(rest == 3 && padding == 1)) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    size_t symbols = 0;
    for (const char c : text) {
        const int value = symbol_value(c);
        if (value < 0) return std::nullopt;  // also a "=" before the end
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++symbols == 4) {
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
            symbols = 0;
        }
    }
    if (symbols == 2) {
        // Two symbols hold 12 bits, of which 8 are the byte; the spare 4 must be zero. "TQ" gives
        // "M", but "TR" is refused, so one byte has no second spelling.
        if ((group & 0xF) != 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(group >> 4));
    } else if (symbols == 3) {
        // Three symbols hold 18 bits for two bytes, leaving 2 spare bits under the same rule.
        if ((group & 0x3) != 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(group >> 10));
        out.push_back(static_cast<unsigned char>(group >> 2));
    }
    return out;
}

}  // namespace vellumary::base64
