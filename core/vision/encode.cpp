#include "core/vision/encode.h"

#include <png.h>
#include <zlib.h>
// jpeglib.h needs the standard C declarations before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <utility>

// As in the decoders: the functions that call setjmp keep only trivially destructible locals and
// write into buffers owned by their callers.

namespace vellumary::encode {

namespace {

[[nodiscard]] bool eight_bit(const Picture& p, uint8_t channels) {
    return p.depth == 8 && p.channels == channels && p.width >= 1 && p.height >= 1 &&
           p.samples8.size() == p.sample_count();
}

// ---- PNG ----

struct PngOutput {
    std::vector<uint8_t> bytes;
    uint64_t limit;
    bool too_large = false;
};

// Stops the encoder as soon as the file is known to pass its limit.
void png_write_memory(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (out->bytes.size() + length > out->limit) {
        out->too_large = true;
        png_error(png, "too large");
    }
    out->bytes.insert(out->bytes.end(), data, data + length);
}

void png_no_flush(png_structp) {}
void png_quiet_warning(png_structp, png_const_charp) {}
// The library's own error handler prints the message first; the caller only needs the jump.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngWriter() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

[[nodiscard]] int png_colour_type(uint8_t channels) {
    if (channels == 1) return PNG_COLOR_TYPE_GRAY;
    return channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
}

bool png_write_all(png_structp png, png_infop info, const Picture* p, png_bytepp rows, PngOutput* out) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_write_fn(png, out, png_write_memory, png_no_flush);
    png_set_IHDR(png, info, p->width, p->height, 8, png_colour_type(p->channels),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// ---- PNG rows filtered and compressed here ----
// libpng filters a row five ways and keeps the first filter with the least sum of bytes read as
// signed distances from zero; it then feeds each row to zlib and writes an IDAT chunk whenever its
// 8 KiB buffer fills. The same choice made with whole vectors, and the same calls into zlib, give
// the same file in a fraction of the time. Up to `png_small_image` bytes of filtered rows libpng
// narrows zlib's window, so such pictures are left to it.

constexpr uint64_t png_small_image = 16384;
constexpr std::size_t png_idat_bytes = 8192;  // libpng's PNG_ZBUF_SIZE

enum PngFilter : uint8_t { filter_none, filter_sub, filter_up, filter_average, filter_paeth, filter_count };

// A filtered byte's distance from zero when read as signed: 128 at most, so the sums of runs of
// 256 bytes fit 16 bits, and the compiler adds them in 16-bit lanes.
[[nodiscard]] uint64_t png_row_cost(const uint8_t* __restrict bytes, std::size_t length) {
    constexpr std::size_t run = 256;
    const auto distance = [](uint8_t v) { return std::min(v, static_cast<uint8_t>(0 - v)); };
    uint64_t total = 0;
    std::size_t i = 0;
    for (; i + run <= length; i += run) {
        uint16_t sum = 0;
        for (std::size_t k = 0; k < run; ++k) sum = static_cast<uint16_t>(sum + distance(bytes[i + k]));
        total += sum;
    }
    for (; i < length; ++i) total += distance(bytes[i]);
    return total;
}

// Paeth's predictor in 16-bit lanes: its distances reach 510.
[[nodiscard]] uint8_t paeth_predictor(uint8_t a, uint8_t b, uint8_t c) {
    const auto p = static_cast<int16_t>(b - c);
    const auto q = static_cast<int16_t>(a - c);
    const auto pa = static_cast<int16_t>(p < 0 ? -p : p);
    const auto pb = static_cast<int16_t>(q < 0 ? -q : q);
    const auto pq = static_cast<int16_t>(p + q);
    const auto pc = static_cast<int16_t>(pq < 0 ? -pq : pq);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
}

// The four filters of one row (`above` is the previous unfiltered row, zeros for the first).
void png_filter_row(const uint8_t* __restrict row, const uint8_t* __restrict above, std::size_t bpp,
                    std::size_t length, uint8_t* __restrict const* out) {
    uint8_t* __restrict sub = out[filter_sub];
    uint8_t* __restrict up = out[filter_up];
    uint8_t* __restrict average = out[filter_average];
    uint8_t* __restrict paeth = out[filter_paeth];
    const std::size_t first = std::min(bpp, length);
    for (std::size_t i = 0; i < first; ++i) {
        sub[i] = row[i];
        up[i] = static_cast<uint8_t>(row[i] - above[i]);
        average[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
        paeth[i] = static_cast<uint8_t>(row[i] - above[i]);
    }
    for (std::size_t i = first; i < length; ++i) {
        const uint8_t left = row[i - bpp];
        sub[i] = static_cast<uint8_t>(row[i] - left);
        up[i] = static_cast<uint8_t>(row[i] - above[i]);
        // The floor of the mean without leaving 8 bits.
        const auto mean = static_cast<uint8_t>((left & above[i]) + ((left ^ above[i]) >> 1));
        average[i] = static_cast<uint8_t>(row[i] - mean);
    }
    for (std::size_t i = first; i < length; ++i) {
        paeth[i] = static_cast<uint8_t>(row[i] - paeth_predictor(row[i - bpp], above[i], above[i - bpp]));
    }
}

// The filters libpng tries on a picture of this size (as its row set-up narrows them).
[[nodiscard]] std::array<bool, filter_count> png_filters_tried(const Picture& p) {
    std::array<bool, filter_count> tried{true, true, true, true, true};
    if (p.height == 1) tried[filter_up] = tried[filter_average] = tried[filter_paeth] = false;
    if (p.width == 1) tried[filter_sub] = tried[filter_average] = tried[filter_paeth] = false;
    return tried;
}

// Buffers of `png_write_filtered`, owned outside the function that may be left by a jump.
struct PngRows {
    std::vector<uint8_t> zeros;                   // the row above the first
    std::vector<uint8_t> filtered[filter_count];  // filter type byte, then the row
    std::vector<uint8_t> idat = std::vector<uint8_t>(png_idat_bytes);
    z_stream zlib{};
    bool zlib_open = false;

    explicit PngRows(std::size_t row_bytes) : zeros(row_bytes) {
        for (int f = filter_none; f < filter_count; ++f) {
            filtered[f].resize(row_bytes + 1);
            filtered[f][0] = static_cast<uint8_t>(f);
        }
    }
    ~PngRows() {
        if (zlib_open) deflateEnd(&zlib);
    }
    PngRows(const PngRows&) = delete;
    PngRows& operator=(const PngRows&) = delete;
};

// The filtered row libpng would pick for `row`.
const std::vector<uint8_t>& png_best_row(PngRows* r, const std::array<bool, filter_count>& tried, const uint8_t* row,
                                         const uint8_t* above, std::size_t bpp, std::size_t length) {
    uint8_t* out[filter_count];
    for (int f = filter_none; f < filter_count; ++f) out[f] = r->filtered[f].data() + 1;
    std::copy_n(row, length, out[filter_none]);
    png_filter_row(row, above, bpp, length, out);
    int best = -1;
    uint64_t least = 0;
    for (int f = filter_none; f < filter_count; ++f) {
        if (!tried[f]) continue;
        const uint64_t cost = png_row_cost(out[f], length);
        if (best < 0 || cost < least) {
            best = f;
            least = cost;
        }
    }
    return r->filtered[best];
}

void png_write_idat(png_structp png, PngRows* r, std::size_t length) {
    static constexpr png_byte idat[5] = "IDAT";
    if (length > 0) png_write_chunk(png, idat, r->idat.data(), length);
    r->zlib.next_out = r->idat.data();
    r->zlib.avail_out = static_cast<uInt>(png_idat_bytes);
}

// Feeds `data` to zlib as libpng does; false on a zlib failure.
bool png_deflate(png_structp png, PngRows* r, const uint8_t* data, std::size_t length, bool finish) {
    r->zlib.next_in = const_cast<Bytef*>(data);  // zlib only reads its input
    r->zlib.avail_in = static_cast<uInt>(length);
    for (;;) {
        const int status = deflate(&r->zlib, finish ? Z_FINISH : Z_NO_FLUSH);
        if (r->zlib.avail_out == 0) {
            png_write_idat(png, r, png_idat_bytes);
            if (status == Z_OK && finish) continue;
        }
        if (status == Z_OK && !finish && r->zlib.avail_in == 0) return true;
        if (status == Z_STREAM_END && finish) {
            png_write_idat(png, r, png_idat_bytes - r->zlib.avail_out);
            return true;
        }
        if (status != Z_OK) return false;
    }
}

bool png_write_filtered(png_structp png, png_infop info, const Picture* p, PngRows* r, PngOutput* out) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_write_fn(png, out, png_write_memory, png_no_flush);
    png_set_IHDR(png, info, p->width, p->height, 8, png_colour_type(p->channels), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = std::size_t{p->width} * p->channels;
    const auto tried = png_filters_tried(*p);
    r->zlib.next_out = r->idat.data();
    r->zlib.avail_out = static_cast<uInt>(png_idat_bytes);
    for (uint32_t y = 0; y < p->height; ++y) {
        const uint8_t* row = p->samples8.data() + std::size_t{y} * stride;
        const uint8_t* above = y == 0 ? r->zeros.data() : row - stride;
        const auto& best = png_best_row(r, tried, row, above, p->channels, stride);
        if (!png_deflate(png, r, best.data(), best.size(), false)) return false;
    }
    if (!png_deflate(png, r, nullptr, 0, true)) return false;
    static constexpr png_byte iend[5] = "IEND";
    png_write_chunk(png, iend, nullptr, 0);
    return true;
}

// ---- JPEG ----

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void jpeg_quiet_output(j_common_ptr) {}

struct JpegWriter {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    unsigned char* buffer = nullptr;  // malloc'd by the library's memory destination
    unsigned long size = 0;
    JpegWriter() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = jpeg_fail;
        errors.manager.output_message = jpeg_quiet_output;
    }
    ~JpegWriter() {
        jpeg_destroy_compress(&info);
        std::free(buffer);
    }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;
};

bool jpeg_write_all(JpegWriter* w, const Picture* p, int quality) {
    if (setjmp(w->errors.jump) != 0) return false;
    jpeg_create_compress(&w->info);
    jpeg_mem_dest(&w->info, &w->buffer, &w->size);
    w->info.image_width = p->width;
    w->info.image_height = p->height;
    w->info.input_components = 3;
    w->info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&w->info);
    jpeg_set_quality(&w->info, quality, TRUE);
    jpeg_start_compress(&w->info, TRUE);
    const std::size_t stride = std::size_t{p->width} * 3;
    while (w->info.next_scanline < w->info.image_height) {
        // The library only reads the rows it is given.
        auto* row = const_cast<JSAMPLE*>(p->samples8.data() + std::size_t{w->info.next_scanline} * stride);
        jpeg_write_scanlines(&w->info, &row, 1);
    }
    jpeg_finish_compress(&w->info);
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> png(const Picture& picture) {
    auto bytes = png_within(picture, UINT64_MAX);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

namespace {

// The whole file through libpng's own rows, filters and compression.
bool png_by_library(const Picture& picture, PngWriter& writer, PngOutput* out) {
    const std::size_t stride = std::size_t{picture.width} * picture.channels;
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // libpng only reads the rows it writes.
        rows[y] = const_cast<png_bytep>(picture.samples8.data() + std::size_t{y} * stride);
    }
    return png_write_all(writer.png, writer.info, &picture, rows.data(), out);
}

// The same file with the rows filtered here and compressed with libpng's own zlib settings for
// its image data: level 1, window 15, memory level 8, the strategy for filtered data.
bool png_by_rows(const Picture& picture, PngWriter& writer, PngOutput* out) {
    PngRows rows(std::size_t{picture.width} * picture.channels);
    if (deflateInit2(&rows.zlib, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return false;
    rows.zlib_open = true;
    return png_write_filtered(writer.png, writer.info, &picture, &rows, out);
}

}  // namespace

std::expected<std::vector<uint8_t>, PngFailure> png_within(const Picture& picture, uint64_t byte_limit) {
    if (!eight_bit(picture, 1) && !eight_bit(picture, 3) && !eight_bit(picture, 4)) {
        return std::unexpected(PngFailure::Failed);
    }
    PngWriter writer;
    if (writer.info == nullptr) return std::unexpected(PngFailure::Failed);
    PngOutput out{{}, byte_limit};
    out.bytes.reserve(std::min<uint64_t>(picture.samples8.size() / 2, byte_limit));
    const uint64_t filtered_bytes = uint64_t{picture.height} * (uint64_t{picture.width} * picture.channels + 1);
    const bool written = filtered_bytes > png_small_image ? png_by_rows(picture, writer, &out)
                                                          : png_by_library(picture, writer, &out);
    if (!written) return std::unexpected(out.too_large ? PngFailure::TooLarge : PngFailure::Failed);
    return std::move(out.bytes);
}

std::optional<std::vector<uint8_t>> jpeg(const Picture& picture, int quality) {
    if (!eight_bit(picture, 3)) return std::nullopt;
    JpegWriter writer;
    if (!jpeg_write_all(&writer, &picture, quality)) return std::nullopt;
    return std::vector<uint8_t>(writer.buffer, writer.buffer + writer.size);
}

}  // namespace vellumary::encode
