/*
 * Turns bytes in several encodings into UTF-8 strings. Each decoder walks its input once from the
 * front, works out one code point at a time and hands it to utf8_walk::append, putting the
 * replacement character where the input gives no valid one. The decoders share no state, and empty
 * input gives an empty string.
 */
#include "core/documents/text_decoding.h"

#include "core/translate/utf8_walk.h"

#include <array>
#include <cstdint>

namespace vellumary::text {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Bytes 0x80 to 0x9F of windows-1252.
constexpr std::array<char16_t, 32> windows_1252_high{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

[[nodiscard]] uint32_t byte_at(std::string_view bytes, std::size_t at) {
    // Where char is signed, widening it directly would turn 0xFF into 0xFFFFFFFF and spoil the
    // shifts and ORs that combine bytes.
    return static_cast<unsigned char>(bytes[at]);
}

[[nodiscard]] char16_t unit_at(std::string_view bytes, std::size_t at, bool little_endian) {
    const uint32_t first = byte_at(bytes, at);
    const uint32_t second = byte_at(bytes, at + 1);
    return static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
}

[[nodiscard]] bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
[[nodiscard]] bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = unit_at(bytes, 2 * i, little_endian);
        // A high surrogate in the last whole unit has no partner to read, so it falls through to
        // the replacement below. So does one followed by anything but a low surrogate; that next
        // unit is then decoded on its own turn.
        if (is_high_surrogate(unit) && i + 1 < units) {
            const char32_t next = unit_at(bytes, 2 * (i + 1), little_endian);
            if (is_low_surrogate(next)) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra increment steps over the low half, which would otherwise come
                // out as a replacement too.
                utf8_walk::append(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        const bool surrogate = is_high_surrogate(unit) || is_low_surrogate(unit);
        utf8_walk::append(out, surrogate ? replacement : unit);
    }
    if (bytes.size() % 2 != 0) utf8_walk::append(out, replacement);
    return out;
}

std::string decode_utf32(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size() / 4);
    const std::size_t groups = bytes.size() / 4;
    for (std::size_t i = 0; i < groups; ++i) {
        uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Picks the most significant byte first in either order, so the shift below suits
            // both. Little-endian 41 00 00 00 is read at offsets 3, 2, 1, 0 and gives 0x41.
            const std::size_t at = 4 * i + (little_endian ? 3 - k : k);
            value = (value << 8) | byte_at(bytes, at);
        }
        const bool scalar = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        utf8_walk::append(out, scalar ? static_cast<char32_t>(value) : replacement);
    }
    if (bytes.size() % 4 != 0) utf8_walk::append(out, replacement);
    return out;
}

std::string decode_windows_1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Outside this range the byte is its own code point: 0xE9 stays U+00E9, while 0x80 takes
        // entry 0 of the table, U+20AC.
        const bool mapped = byte >= 0x80 && byte <= 0x9F;
        utf8_walk::append(out, mapped ? windows_1252_high[byte - 0x80] : char32_t{byte});
    }
    return out;
}

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        // A well-formed sequence encodes back to its own bytes.
        const auto step = utf8_walk::at(bytes, at);
        utf8_walk::append(out, step.code_point);
        // Progress rests on the step's length alone, so it must be at least 1 for malformed input
        // as well, or the loop would not end.
        at += step.length;
    }
    return out;
}

}  // namespace vellumary::text
