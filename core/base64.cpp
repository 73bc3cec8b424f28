/*
 * Encodes bytes as base64 by packing each three input bytes into a 24-bit group and writing it as
 * four 6-bit indices into the alphabet; the text overload only views its characters as unsigned
 * bytes and forwards them.
 */
#include "core/base64.h"

#include <cstdint>

namespace vellumary::base64 {

namespace {
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string encode(std::span<const unsigned char> bytes) {
    std::string out;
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
    // One or two bytes remain here, and the absent low bytes stay zero: the single byte 0x4D gives
    // the group 0x4D0000 and the output "TQ==".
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

}  // namespace vellumary::base64
