/*
 * Reads the size, completeness and EXIF orientation of a picture straight from its container
 * bytes. `sniff` tries PNG, then JPEG, then WebP, and drops a result with an unusable side. JPEG
 * questions go through `walk_jpeg` and PNG chunk searches through `walk_png_chunks`, each with a
 * callback that says when to stop. `exif_orientation` finds the EXIF block for the format the
 * caller names and hands it to `tiff_orientation`. The fixed-offset readers do not check bounds,
 * so their callers compare offsets with the span's size first.
 */
#include "core/vision/header.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vellumary::header {

namespace {

constexpr std::array<uint8_t, 8> png_signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t marker_prefix = 0xFF;
constexpr uint8_t start_of_scan = 0xDA;
constexpr uint8_t exif_segment = 0xE1;
constexpr uint16_t orientation_tag = 0x0112;
constexpr uint16_t tiff_short = 3;
// Tag (2 bytes), type (2), count (4) and value or offset (4).
constexpr std::size_t tiff_entry_size = 12;

// The readers index the span directly: the caller must already know that the 2, 3 or 4 bytes from
// `at` exist.
[[nodiscard]] uint32_t be16(Bytes b, std::size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }
[[nodiscard]] uint32_t be32(Bytes b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
[[nodiscard]] uint32_t le16(Bytes b, std::size_t at) { return uint32_t{b[at + 1]} << 8 | b[at]; }
[[nodiscard]] uint32_t le24(Bytes b, std::size_t at) { return uint32_t{b[at + 2]} << 16 | le16(b, at); }
// The top byte is widened to unsigned before the shift by 24; as a plain int, 0x80 or more would
// land in the sign bit.
[[nodiscard]] uint32_t le32(Bytes b, std::size_t at) { return uint32_t{b[at + 3]} << 24 | le24(b, at); }

[[nodiscard]] bool text_at(Bytes b, std::size_t at, std::string_view text) {
    return at + text.size() <= b.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// Markers that stand alone: TEM and the restart markers.
[[nodiscard]] bool is_standalone_marker(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }
// C4, C8 and CC lie in the frame range but do not start a frame: C4 and CC carry coding tables and
// C8 is reserved.
[[nodiscard]] bool is_start_of_frame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

std::optional<ImageHeader> sniff_png(Bytes b) {
    // 24 bytes cover the signature (8), the first chunk's length and type (4 + 4), and the width
    // and height at 16 and 20.
    if (b.size() < 24 || !std::equal(png_signature.begin(), png_signature.end(), b.begin())) return std::nullopt;
    if (!text_at(b, 12, "IHDR")) return std::nullopt;
    return ImageHeader{be32(b, 16), be32(b, 20), ImageFormat::Png};
}

// One step of the JPEG marker walk: where the next marker starts, or the segment the walk stopped on.
struct JpegSegment {
    std::size_t at;      // index of the FF of the marker
    uint8_t marker;
    std::size_t length;  // the 16-bit length (0 for markers without one)
};

// Walks the markers from byte 2 and calls `visit` for each segment with a length (start-of-frame
// markers included) until it returns true. Gives the segment it stopped on, or none when the walk
// ended: a byte that is not FF, a second start of image or an end of image, a length below 2, or
// running out of bytes. Start of scan stops the walk and is given as a segment of length 0.
template <typename Visit>
std::optional<JpegSegment> walk_jpeg(Bytes b, Visit&& visit) {
    const std::size_t n = b.size();
    std::size_t i = 2;
    while (i + 1 < n) {
        if (b[i] != marker_prefix) return std::nullopt;
        const uint8_t m = b[i + 1];
        if (is_standalone_marker(m)) {
            if (i + 3 >= n) return std::nullopt;
            i += 2;
            continue;
        }
        // FF before another FF is fill, so the walk moves one byte and tries the second FF as the
        // start of the marker.
        if (m == marker_prefix) {
            if (i + 2 >= n) return std::nullopt;
            i += 1;
            continue;
        }
        if (m == 0xD8 || m == 0xD9) return std::nullopt;
        if (m == start_of_scan) return JpegSegment{i, m, 0};
        if (i + 4 > n) return std::nullopt;
        // The length counts its own two bytes but not the marker, so the payload is `length - 2`
        // bytes from `i + 4`. With i = 2 and length 16, the next marker is at byte 20.
        const std::size_t length = be16(b, i + 2);
        if (length < 2) return std::nullopt;
        const JpegSegment segment{i, m, length};
        // The visitor runs before the segment is known to fit in the span, so a visitor that reads
        // the payload must check its end itself.
        if (visit(segment)) return segment;
        if (i + 3 + length >= n) return std::nullopt;
        i += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageHeader> sniff_jpeg(Bytes b) {
    // Reads three bytes unchecked; `sniff` has already made sure of four.
    if (b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return std::nullopt;
    bool frame_readable = false;
    const auto found = walk_jpeg(b, [&](const JpegSegment& s) {
        if (s.marker == start_of_scan) return true;
        if (!is_start_of_frame(s.marker)) return false;
        // The height is at +5 and the width at +7, so nine bytes from the marker must be present.
        // The walk stops at this frame even when they are not.
        frame_readable = s.at + 9 <= b.size();
        return true;
    });
    if (!found || found->marker == start_of_scan || !frame_readable) return std::nullopt;
    return ImageHeader{be16(b, found->at + 7), be16(b, found->at + 5), ImageFormat::Jpeg};
}

std::optional<ImageHeader> sniff_webp(Bytes b) {
    const std::size_t n = b.size();
    if (n < 20 || !text_at(b, 0, "RIFF") || !text_at(b, 8, "WEBP") || !text_at(b, 12, "VP8")) return std::nullopt;
    switch (b[15]) {
        case 'X':
            if (n < 30) return std::nullopt;
            return ImageHeader{1 + le24(b, 24), 1 + le24(b, 27), ImageFormat::WebP};
        case 'L': {
            if (n < 25 || b[20] != 0x2F) return std::nullopt;
            const uint32_t bits = le32(b, 21);
            // Two 14-bit fields hold each side minus one, lowest bits first: a width of 800 is
            // stored as 799 in bits 0 to 13, and the height follows in bits 14 to 27.
            return ImageHeader{1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF), ImageFormat::WebP};
        }
        case ' ':
            if (n < 30 || b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
            // Here the low 14 bits are the side itself; the two bits above them are a scaling hint
            // and are masked off.
            return ImageHeader{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF, ImageFormat::WebP};
        default: return std::nullopt;
    }
}

[[nodiscard]] bool sane(const ImageHeader& h) {
    // A value of 2^31 or more turns negative in the cast, so one comparison per side refuses both
    // zero and oversized values.
    return static_cast<int32_t>(h.width) >= 1 && static_cast<int32_t>(h.height) >= 1;
}

// Calls `visit(type, data)` for each whole PNG chunk from byte 8 until it returns true.
template <typename Visit>
void walk_png_chunks(Bytes b, Visit&& visit) {
    std::size_t at = png_signature.size();
    while (at + 8 <= b.size()) {
        // 12 is the length, type and checksum, 4 bytes each. The sum is 64-bit so that a length
        // near 2^32 cannot wrap to a small end.
        const uint64_t end = uint64_t{at} + 12 + be32(b, at);
        if (end > b.size()) return;
        if (visit(b.subspan(at + 4, 4), b.subspan(at + 8, be32(b, at)))) return;
        at = static_cast<std::size_t>(end);
    }
}

bool png_complete(Bytes b) {
    bool ended = false;
    // The assignment is also the return value, so the walk stops at the chunk that sets `ended`.
    // An IEND cut off before its checksum is not visited and does not count.
    walk_png_chunks(b, [&](Bytes type, Bytes) { return ended = text_at(type, 0, "IEND"); });
    return ended;
}

bool jpeg_complete(Bytes b) {
    if (b.size() < 4) return false;
    // This visitor never stops the walk, so a result can only be the start of scan.
    const auto scan = walk_jpeg(b, [](const JpegSegment&) { return false; });
    if (!scan || scan->at + 4 > b.size()) return false;
    for (std::size_t i = scan->at + 2; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
    }
    return false;
}

// The RIFF size leaves out the file's first eight bytes, hence the 8. Extra bytes behind the RIFF
// data do not matter.
bool webp_complete(Bytes b) { return b.size() > 11 && uint64_t{le32(b, 4)} + 8 <= b.size(); }

std::optional<Bytes> jpeg_exif(Bytes b) {
    std::optional<Bytes> exif;
    if (b.size() < 4) return exif;
    walk_jpeg(b, [&](const JpegSegment& s) {
        if (s.marker != exif_segment || s.at + 2 + s.length > b.size()) return false;
        const Bytes payload = b.subspan(s.at + 4, s.length - 2);
        // APP1 also carries other data, such as XMP, so a mismatch moves on to the next segment.
        // The explicit 6 keeps both zero bytes in the text.
        if (!text_at(payload, 0, std::string_view("Exif\0\0", 6))) return false;
        exif = payload.subspan(6);
        return true;
    });
    return exif;
}

std::optional<Bytes> png_exif(Bytes b) {
    std::optional<Bytes> exif;
    walk_png_chunks(b, [&](Bytes type, Bytes data) {
        if (text_at(type, 0, "IEND")) return true;
        if (!text_at(type, 0, "eXIf")) return false;
        exif = data;
        return true;
    });
    return exif;
}

std::optional<Bytes> webp_exif(Bytes b) {
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint64_t size = le32(b, at + 4);
        if (at + 8 + size > b.size()) return std::nullopt;
        Bytes data = b.subspan(at + 8, static_cast<std::size_t>(size));
        if (text_at(b, at, "EXIF")) {
            // Some writers keep the JPEG segment's "Exif\0\0" before the TIFF block.
            if (text_at(data, 0, std::string_view("Exif\0\0", 6))) data = data.subspan(6);
            return data;
        }
        // Chunks are padded to an even length and the size does not count the pad byte: a 5-byte
        // chunk moves `at` by 8 + 6.
        at += 8 + static_cast<std::size_t>(size + (size & 1));
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> sniff(Bytes bytes) {
    if (bytes.size() < 4) return std::nullopt;
    auto found = sniff_png(bytes);
    if (!found) found = sniff_jpeg(bytes);
    if (!found) found = sniff_webp(bytes);
    if (!found || !sane(*found)) return std::nullopt;
    return found;
}

bool is_complete(Bytes bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return png_complete(bytes);
        case ImageFormat::Jpeg: return jpeg_complete(bytes);
        case ImageFormat::WebP: return webp_complete(bytes);
    }
    return false;
}

std::optional<uint8_t> exif_orientation(Bytes bytes, ImageFormat format) {
    std::optional<Bytes> tiff;
    switch (format) {
        case ImageFormat::Png: tiff = png_exif(bytes); break;
        case ImageFormat::Jpeg: tiff = jpeg_exif(bytes); break;
        case ImageFormat::WebP: tiff = webp_exif(bytes); break;
    }
    if (!tiff) return std::nullopt;
    return tiff_orientation(*tiff);
}

std::optional<uint8_t> tiff_orientation(Bytes t) {
    if (t.size() < 8) return std::nullopt;
    const bool little = text_at(t, 0, std::string_view("II*\0", 4));
    if (!little && !text_at(t, 0, std::string_view("MM\0*", 4))) return std::nullopt;
    const auto u16 = [&](std::size_t at) { return little ? le16(t, at) : be16(t, at); };
    const auto u32 = [&](std::size_t at) { return little ? le32(t, at) : be32(t, at); };
    // Held in 64 bits so that an offset near 2^32 cannot wrap in the sums below and slip under the
    // size checks.
    const uint64_t ifd = u32(4);
    if (ifd + 2 > t.size()) return std::nullopt;
    const uint32_t count = u16(static_cast<std::size_t>(ifd));
    for (uint32_t e = 0; e < count; ++e) {
        // A two-byte entry count precedes the entries: with the directory at 8, entry 0 is at 10
        // and entry 1 at 22.
        const uint64_t entry = ifd + 2 + uint64_t{e} * tiff_entry_size;
        if (entry + tiff_entry_size > t.size()) return std::nullopt;
        const auto at = static_cast<std::size_t>(entry);
        if (u16(at) != orientation_tag) continue;
        // The first orientation entry decides: a wrong type, count or value gives none, and later
        // entries are not tried.
        if (u16(at + 2) != tiff_short || u32(at + 4) < 1) return std::nullopt;
        // A short fills the first two bytes of the four-byte value field in either byte order, so
        // it is read as 16 bits.
        const uint32_t value = u16(at + 8);
        if (value < 1 || value > 8) return std::nullopt;
        return static_cast<uint8_t>(value);
    }
    return std::nullopt;
}

}  // namespace vellumary::header
