#include "core/vision/encode.h"

#include <png.h>
#include <zlib.h>
// jpeglib.h needs the standard C declarations before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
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

std::expected<std::vector<uint8_t>, PngFailure> png_within(const Picture& picture, uint64_t byte_limit) {
    if (!eight_bit(picture, 1) && !eight_bit(picture, 3) && !eight_bit(picture, 4)) {
        return std::unexpected(PngFailure::Failed);
    }
    PngWriter writer;
    if (writer.info == nullptr) return std::unexpected(PngFailure::Failed);
    const std::size_t stride = std::size_t{picture.width} * picture.channels;
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // libpng only reads the rows it writes.
        rows[y] = const_cast<png_bytep>(picture.samples8.data() + std::size_t{y} * stride);
    }
    PngOutput out{{}, byte_limit};
    out.bytes.reserve(std::min<uint64_t>(picture.samples8.size() / 2, byte_limit));
    if (!png_write_all(writer.png, writer.info, &picture, rows.data(), &out)) {
        return std::unexpected(out.too_large ? PngFailure::TooLarge : PngFailure::Failed);
    }
    return std::move(out.bytes);
}

std::optional<std::vector<uint8_t>> jpeg(const Picture& picture, int quality) {
    if (!eight_bit(picture, 3)) return std::nullopt;
    JpegWriter writer;
    if (!jpeg_write_all(&writer, &picture, quality)) return std::nullopt;
    return std::vector<uint8_t>(writer.buffer, writer.buffer + writer.size);
}

}  // namespace vellumary::encode
