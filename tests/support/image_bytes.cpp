/*
 * Builds image files byte by byte and reads pixels back for comparison. The PNG goes through
 * put_chunk, which frames each chunk with its length and CRC, while the JPEG and WebP functions
 * stop after the header that carries the size. pixel_at turns grey, grey with alpha, RGB and RGBA
 * samples into one 8-bit RGBA form, which `near` and `describe` take.
 */
#include "support/image_bytes.h"

#include "support/temp_dir.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace vellumary::test {

namespace {

uint32_t crc32(const uint8_t* data, std::size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(ByteVector& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_le24(ByteVector& out, uint32_t v) {
    for (int shift = 0; shift <= 16; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(ByteVector& out, std::string_view type, const ByteVector& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    // Marked after the length, because a PNG chunk's CRC covers the type and the data but not the
    // length, which counts the data alone.
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

ByteVector file_bytes(const std::filesystem::path& path) {
    const std::string text = read_file(path);
    return ByteVector(text.begin(), text.end());
}

ByteVector png_file(uint32_t width, uint32_t height, const ByteVector& image_data, bool with_end) {
    ByteVector out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    ByteVector ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, not interlaced
    put_chunk(out, "IHDR", ihdr);
    // The bytes go in as given: an image that should decode needs a finished zlib stream from the
    // caller.
    put_chunk(out, "IDAT", image_data);
    if (with_end) put_chunk(out, "IEND", {});
    return out;
}

ByteVector jpeg_frame_header(uint32_t width, uint32_t height) {
    // The segment length 0x0011 is 17: eight bytes of fixed fields, itself included, and three for
    // each of three components. Height comes before width, and a side above 65535 loses its upper
    // bits.
    return ByteVector{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(height >> 8),
                      static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                      0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
}

ByteVector webp_extended_header(uint32_t width, uint32_t height) {
    // The RIFF size 22 counts what follows it: 4 bytes of form type, 8 of chunk header and 10 of
    // payload, the last 6 of which are the canvas size added below.
    ByteVector out{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0, 0};
    // The format stores each side less one, so 1 becomes 0 and 2^24 becomes FF FF FF; a side of 0
    // would wrap to that same value.
    put_le24(out, width - 1);
    put_le24(out, height - 1);
    return out;
}

Rgba pixel_at(const Picture& p, uint32_t x, uint32_t y) {
    // Widening `y` first keeps the product from overflowing 32 bits. With width 4 and 3 channels,
    // pixel (1, 2) starts at sample (2 * 4 + 1) * 3 = 27.
    const std::size_t at = (std::size_t{y} * p.width + x) * p.channels;
    // A 16-bit sample keeps its high byte, so 0xABCD reads as 0xAB.
    const auto sample = [&](std::size_t i) { return p.depth == 16 ? p.samples16[at + i] >> 8 : p.samples8[at + i]; };
    switch (p.channels) {
        case 1: return {sample(0), sample(0), sample(0), 255};
        case 2: return {sample(0), sample(0), sample(0), sample(1)};
        case 3: return {sample(0), sample(1), sample(2), 255};
        default: return {sample(0), sample(1), sample(2), sample(3)};
    }
}

bool near(Rgba got, Rgba want, int tolerance) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string describe(Rgba c) { return fmt::format("({}, {}, {}, {})", c.r, c.g, c.b, c.a); }

Picture noise_picture(uint32_t width, uint32_t height, uint8_t channels, uint32_t seed) {
    Picture p{width, height, channels, 8, {}, {}};
    p.samples8.resize(p.sample_count());
    // The standard fixes this generator's sequence, so a seed gives the same picture on every
    // platform.
    std::mt19937 random(seed);
    for (auto& s : p.samples8) s = static_cast<uint8_t>(random());
    return p;
}

}  // namespace vellumary::test
