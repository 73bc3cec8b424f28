/*
 * Turns PNG, JPEG or WebP bytes into raw pixels through libpng, libjpeg and libwebp. Each path
 * reads the headers, checks the claimed size against the limits, and only then allocates the
 * picture and decodes into it; a failure on the way drops the whole result. A JPEG can also be
 * read in batches of rows, which goes through the same header reading and checks but keeps one
 * batch at a time. That reader must be found ready before its other methods are called, and its
 * rows can only be asked for going forward.
 */
#include "core/vision/decode.h"

#include <png.h>
// jpeglib.h needs the standard C declarations before it.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

// The C libraries report errors by longjmp. Every function that calls setjmp below keeps only
// trivially destructible locals, and every buffer it fills was allocated by its caller, so a jump
// skips no destructor.

namespace vellumary::decode {

namespace {

// Deflate cannot expand its input more than 1032 times; an image whose data would need more is
// refused before its pixel buffer is allocated.
constexpr uint64_t deflate_max_ratio = 1032;
// Added once on top of the ratio: 100 bytes of image data allow 100 * 1032 + 4096 = 107,296 bytes
// of packed rows.
constexpr uint64_t deflate_slack = 4096;

// The sides are checked before the product, which therefore cannot overflow: two sides of
// 64,000,000 at 8 bytes per pixel stay near 3.3e16. An 8000 by 8000 picture at 4 bytes per pixel
// is exactly at the limit and passes.
[[nodiscard]] bool within_limits(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
    return width >= 1 && height >= 1 && width <= max_side && height <= max_side &&
           width * height * bytes_per_pixel <= max_picture_bytes;
}

// ---- PNG ----

struct PngInput {
    header::Bytes bytes;
    std::size_t at = 0;
};

void png_read_memory(png_structp png, png_bytep out, std::size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // `at` never passes the size, so the subtraction cannot wrap, and comparing with what is left
    // avoids an overflowing sum. `png_error` does not return; it jumps to the setjmp of the
    // function now calling libpng.
    if (length > input->bytes.size() - input->at) png_error(png, "truncated");
    std::memcpy(out, input->bytes.data() + input->at, length);
    input->at += length;
}

void png_quiet_warning(png_structp, png_const_charp) {}
// The library's own error handler prints the message first; the caller only needs the jump.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Owns both libpng structures. `info` is null if either could not be created, so testing it alone
// is enough, and the destructor copes with either being null.
struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngSession() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngSession() { png_destroy_read_struct(&png, &info, nullptr); }
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;
};

// Apart from `file_row_bytes`, this describes the rows as libpng will deliver them, after
// palettes, low bit depths and transparency have been expanded.
struct PngLayout {
    uint32_t width;
    uint32_t height;
    uint8_t channels;
    uint8_t depth;
    std::size_t row_bytes;
    uint64_t file_row_bytes;  // one row as the file packs it, before any expansion
};

bool png_read_layout(png_structp png, png_infop info, PngInput* input, PngLayout* out) {
    // Comes before any libpng call that can fail. The jump target dies when this function returns,
    // so `png_read_rows` has to set its own.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_read_fn(png, input, png_read_memory);
    // Opens libpng's own side limits up to the format's maximum, which leaves the decision to
    // `within_limits`. The next line caps what the library may allocate for a single chunk.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, max_decoder_bytes);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    // Taken before the transformations below change depth and channels. The sum rounds up to whole
    // bytes: 10 pixels of 1-bit grey give (10 + 7) / 8 = 2.
    out->file_row_bytes = (uint64_t{width} * png_get_channels(png, info) * static_cast<unsigned>(bit_depth) + 7) / 8;
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Adds an alpha channel, so a palette image with transparency arrives as four channels.
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16) png_set_swap(png);  // native order for uint16_t samples (little-endian host)
    png_set_interlace_handling(png);
    // Applies the transformations requested above to `info`. The getters after this line give the
    // delivered layout; called earlier they would give the file's own, and the row buffers would
    // have the wrong size.
    png_read_update_info(png, info);
    out->width = width;
    out->height = height;
    out->channels = png_get_channels(png, info);
    out->depth = static_cast<uint8_t>(png_get_bit_depth(png, info));
    out->row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool png_read_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_read_image(png, rows);
    return true;
}

// Adds up the lengths of the IDAT chunks without decompressing anything. A chunk is a 4-byte
// length, a 4-byte type, the data and a 4-byte checksum, and the first one follows the 8-byte
// signature. One at offset 33 with 100 bytes of data is followed by the next at 145.
[[nodiscard]] uint64_t png_image_data_bytes(header::Bytes b) {
    uint64_t total = 0;
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const uint64_t length = uint64_t{b[at]} << 24 | uint64_t{b[at + 1]} << 16 | uint64_t{b[at + 2]} << 8 | b[at + 3];
        if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0) total += length;
        // Ends the walk at a chunk that runs past the data.
        if (at + 12 + length > b.size()) break;
        at += static_cast<std::size_t>(12 + length);
    }
    return total;
}

std::optional<Picture> decode_png(header::Bytes bytes) {
    PngSession session;
    if (session.info == nullptr) return std::nullopt;
    PngInput input{bytes, 0};
    PngLayout layout{};
    if (!png_read_layout(session.png, session.info, &input, &layout)) return std::nullopt;
    if (layout.channels < 1 || layout.channels > 4 || (layout.depth != 8 && layout.depth != 16)) return std::nullopt;
    if (!within_limits(layout.width, layout.height, uint64_t{layout.channels} * layout.depth / 8)) return std::nullopt;
    // Uses the packed row size, because that is what deflate produces; the expanded size would
    // refuse valid palette and 1-bit images. For 8000 by 8000 RGB, 192,000,000 bytes, the file
    // needs at least 186,043 bytes of image data.
    if (layout.file_row_bytes * layout.height > png_image_data_bytes(bytes) * deflate_max_ratio + deflate_slack) {
        return std::nullopt;
    }
    Picture picture{layout.width, layout.height, layout.channels, layout.depth, {}, {}};
    unsigned char* base = nullptr;
    if (layout.depth == 16) {
        picture.samples16.resize(picture.sample_count());
        base = reinterpret_cast<unsigned char*>(picture.samples16.data());
    } else {
        picture.samples8.resize(picture.sample_count());
        base = picture.samples8.data();
    }
    std::vector<png_bytep> rows(layout.height);
    // libpng writes straight into the picture through these pointers, so the sample buffer must
    // not be resized after this.
    for (uint32_t y = 0; y < layout.height; ++y) rows[y] = base + std::size_t{y} * layout.row_bytes;
    if (!png_read_rows(session.png, rows.data())) return std::nullopt;
    return picture;
}

// ---- JPEG ----

struct JpegErrors {
    // Must stay the first member: the library only knows the address of `manager`, and `jpeg_fail`
    // casts it back to the whole struct to find `jump`.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces the library's default handler, which would end the process.
[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Data that ends early or is cut by a marker is a damaged file, not a grey picture.
void jpeg_message(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    // Negative levels are warnings about the data. Other warnings and trace messages are dropped
    // and decoding goes on.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpeg_fail(info);
}

void jpeg_quiet_output(j_common_ptr) {}

// `info` points into `errors` of the same object, so a copy would point at the wrong session.
// `info` starts zeroed, which lets the destructor run even when the decompressor was never
// created.
struct JpegSession {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegSession() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = jpeg_fail;
        errors.manager.emit_message = jpeg_message;
        errors.manager.output_message = jpeg_quiet_output;
    }
    ~JpegSession() { jpeg_destroy_decompress(&info); }
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
};

struct JpegLayout {
    uint32_t width;
    uint32_t height;
    uint8_t components;  // of the decoder's output: 1, 3 or 4 (CMYK)
    bool inverted_cmyk;
    bool arithmetic;
    // How many blocks of 8 times the largest sampling factors cover the image; `jpeg_acceptable`
    // weighs it against the file size.
    uint64_t mcus;
};

bool jpeg_read_layout(JpegSession* s, header::Bytes bytes, JpegLayout* out) {
    if (setjmp(s->errors.jump) != 0) return false;
    // Creating the decompressor can itself fail by a jump, so it happens after setjmp and not in
    // the constructor.
    jpeg_create_decompress(&s->info);
    s->info.mem->max_memory_to_use = static_cast<long>(max_decoder_bytes);
    // The library reads from these bytes without copying them, so they must outlive the session,
    // for `JpegRows` until the last row is read.
    jpeg_mem_src(&s->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&s->info, TRUE);
    // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so four-component files
    // are delivered as CMYK and `cmyk_to_rgb` does the rest. This must be settled before the
    // output dimensions are computed, since the component count follows from it.
    switch (s->info.jpeg_color_space) {
        case JCS_GRAYSCALE: s->info.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: s->info.out_color_space = JCS_CMYK; break;
        default: s->info.out_color_space = JCS_RGB; break;
    }
    jpeg_calc_output_dimensions(&s->info);
    out->width = s->info.output_width;
    out->height = s->info.output_height;
    out->components = static_cast<uint8_t>(s->info.output_components);
    out->inverted_cmyk = s->info.saw_Adobe_marker != 0;
    out->arithmetic = s->info.arith_code != 0;
    // Both divisions round up. With sampling factors of 2 the block is 16 by 16, so 100 by 50
    // pixels take 7 * 4 = 28 blocks, and a Huffman file must have at least 28 bits.
    out->mcus = uint64_t{(s->info.image_width + 8u * s->info.max_h_samp_factor - 1) / (8u * s->info.max_h_samp_factor)} *
                ((s->info.image_height + 8u * s->info.max_v_samp_factor - 1) / (8u * s->info.max_v_samp_factor));
    return true;
}

bool jpeg_read_rows(JpegSession* s, unsigned char* pixels, std::size_t row_bytes) {
    if (setjmp(s->errors.jump) != 0) return false;
    jpeg_start_decompress(&s->info);
    // The library advances `output_scanline` itself with each row it delivers.
    while (s->info.output_scanline < s->info.output_height) {
        JSAMPROW row = pixels + std::size_t{s->info.output_scanline} * row_bytes;
        jpeg_read_scanlines(&s->info, &row, 1);
    }
    return true;
}

// The checks of `decode_jpeg` before any pixel is decoded.
[[nodiscard]] bool jpeg_acceptable(const JpegLayout& layout, header::Bytes bytes) {
    if (layout.components != 1 && layout.components != 3 && layout.components != 4) return false;
    // CMYK counts with all four components, because that is how it is buffered before it shrinks
    // to RGB.
    if (!within_limits(layout.width, layout.height, layout.components)) return false;
    // Huffman coding spends at least one bit on every MCU: a file with fewer bits claims a size
    // it cannot hold, and is refused before its pixels are allocated.
    return layout.arithmetic || uint64_t{bytes.size()} * 8 >= layout.mcus;
}

bool jpeg_start(JpegSession* s) {
    if (setjmp(s->errors.jump) != 0) return false;
    jpeg_start_decompress(&s->info);
    return true;
}

// Rows decoded per call into the library when the whole picture is not kept.
constexpr uint32_t jpeg_batch_rows = 16;

// Up to `jpeg_batch_rows` rows into `pixels`, as many as are left; `got` says how many.
bool jpeg_read_batch(JpegSession* s, unsigned char* pixels, std::size_t row_bytes, uint32_t* got) {
    // Set again on each call, since the target from the previous batch went away with that call's
    // frame.
    if (setjmp(s->errors.jump) != 0) return false;
    JSAMPROW rows[jpeg_batch_rows];
    for (uint32_t i = 0; i < jpeg_batch_rows; ++i) rows[i] = pixels + std::size_t{i} * row_bytes;
    *got = 0;
    // The library may deliver fewer rows than it is asked for, so one call does not have to fill
    // the batch.
    while (*got < jpeg_batch_rows && s->info.output_scanline < s->info.output_height) {
        *got += jpeg_read_scanlines(&s->info, rows + *got, jpeg_batch_rows - *got);
    }
    return true;
}

// Adobe writers store CMYK inverted; others store it plainly.
void cmyk_to_rgb(const std::vector<uint8_t>& cmyk, std::vector<uint8_t>& rgb, bool inverted) {
    const std::size_t pixels = cmyk.size() / 4;
    for (std::size_t p = 0; p < pixels; ++p) {
        const uint8_t* s = cmyk.data() + p * 4;
        // `k` and `v` are the light that is left, not the ink, which is why they multiply. For
        // plain values C = 0 and K = 55, v is 255 and k is 200, giving (51000 + 127) / 255 = 200;
        // the 127 rounds to nearest.
        const uint32_t k = inverted ? s[3] : 255u - s[3];
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = inverted ? s[c] : 255u - s[c];
            rgb[p * 3 + c] = static_cast<uint8_t>((v * k + 127) / 255);
        }
    }
}

std::optional<Picture> decode_jpeg(header::Bytes bytes) {
    JpegSession session;
    JpegLayout layout{};
    if (!jpeg_read_layout(&session, bytes, &layout) || !jpeg_acceptable(layout, bytes)) return std::nullopt;
    // Allocated only after the checks have passed, and owned here so that a jump inside
    // `jpeg_read_rows` cannot skip its destructor.
    std::vector<uint8_t> samples(std::size_t{layout.width} * layout.height * layout.components);
    if (!jpeg_read_rows(&session, samples.data(), std::size_t{layout.width} * layout.components)) return std::nullopt;
    Picture picture{layout.width, layout.height, layout.components == 1 ? uint8_t{1} : uint8_t{3}, 8, {}, {}};
    if (layout.components == 4) {
        picture.samples8.resize(picture.sample_count());
        cmyk_to_rgb(samples, picture.samples8, layout.inverted_cmyk);
    } else {
        picture.samples8 = std::move(samples);
    }
    return picture;
}

// ---- WebP ----

struct AnimDecoder {
    WebPAnimDecoder* decoder = nullptr;
    ~AnimDecoder() { WebPAnimDecoderDelete(decoder); }
};

// The first frame of an animation, composed on its canvas.
std::optional<Picture> decode_webp_animation(header::Bytes bytes) {
    WebPAnimDecoderOptions options;
    if (WebPAnimDecoderOptionsInit(&options) == 0) return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    AnimDecoder anim{WebPAnimDecoderNew(&data, &options)};
    if (anim.decoder == nullptr) return std::nullopt;
    WebPAnimInfo info;
    if (WebPAnimDecoderGetInfo(anim.decoder, &info) == 0) return std::nullopt;
    if (!within_limits(info.canvas_width, info.canvas_height, 4)) return std::nullopt;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (WebPAnimDecoderGetNext(anim.decoder, &frame, &timestamp) == 0 || frame == nullptr) return std::nullopt;
    Picture picture{info.canvas_width, info.canvas_height, 4, 8, {}, {}};
    // `frame` belongs to the decoder, which is deleted on return, so the pixels are copied out.
    picture.samples8.assign(frame, frame + picture.sample_count());
    return picture;
}

std::optional<Picture> decode_webp(header::Bytes bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    const uint8_t channels = features.has_alpha != 0 ? 4 : 3;
    if (features.width < 1 || features.height < 1) return std::nullopt;
    const auto width = static_cast<uint32_t>(features.width);
    const auto height = static_cast<uint32_t>(features.height);
    // Counts four bytes per pixel even without alpha, because an animation is always composed as
    // RGBA. The most a still image can have is therefore 64,000,000 pixels too.
    if (!within_limits(width, height, 4)) return std::nullopt;
    if (features.has_animation != 0) return decode_webp_animation(bytes);
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) return std::nullopt;
    config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    // The library allocates the output only once the bitstream's own headers have been read, so a
    // file that merely claims a large canvas fails before that allocation.
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    Picture picture{width, height, channels, 8, {}, {}};
    const std::size_t row = std::size_t{width} * channels;
    // The size is compared with the one that passed the limits, because the copy below is laid out
    // by it. The library's rows may be wider than the pixels need, hence the copy row by row.
    if (status == VP8_STATUS_OK && rgba.rgba != nullptr && config.output.width == features.width &&
        config.output.height == features.height && static_cast<std::size_t>(rgba.stride) >= row) {
        picture.samples8.resize(picture.sample_count());
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(picture.samples8.data() + y * row, rgba.rgba + std::size_t{y} * rgba.stride, row);
        }
    }
    // Reached on success and failure alike, so the library's buffer is released either way.
    // Samples that are still empty then mark the failure.
    WebPFreeDecBuffer(&config.output);
    if (picture.samples8.empty()) return std::nullopt;
    return picture;
}

}  // namespace

std::optional<Picture> decode(header::Bytes bytes, ImageFormat format) {
    if (bytes.empty()) return std::nullopt;
    switch (format) {
        case ImageFormat::Png: return decode_png(bytes);
        case ImageFormat::Jpeg: return decode_jpeg(bytes);
        case ImageFormat::WebP: return decode_webp(bytes);
    }
    return std::nullopt;
}

// `batch` holds the image rows from `batch_first` up to, but not including, `batch_first +
// batch_count`. Once `failed` is set it stays set, and no further batch is read.
struct JpegRows::State {
    JpegSession session;
    JpegLayout layout{};
    std::vector<uint8_t> batch;
    uint32_t batch_first = 0;  // the image row of the batch's first row
    uint32_t batch_count = 0;
    bool failed = false;
    bool started = false;

    // Three bytes per pixel, as the constructor admits only three-component files.
    [[nodiscard]] std::size_t row_bytes() const { return std::size_t{layout.width} * 3; }

    // A progressive file is decoded whole at the start, so it starts only once a row is wanted.
    bool read_batch() {
        if (!started) {
            // Set before the attempt, so a failed start is not tried again.
            started = true;
            batch.resize(row_bytes() * jpeg_batch_rows);
            failed = !jpeg_start(&session);
        }
        // Steps past the batch just used, even when nothing more follows. At the end `batch_first`
        // therefore equals the number of rows delivered, which `finish` relies on.
        batch_first += batch_count;
        batch_count = 0;
        if (!failed && !jpeg_read_batch(&session, batch.data(), row_bytes(), &batch_count)) failed = true;
        // False means either the end of the image or damage; `failed` tells which.
        return !failed && batch_count > 0;
    }
};

JpegRows::JpegRows(header::Bytes bytes) : state_(std::make_unique<State>()) {
    State& s = *state_;
    // The order matters: `jpeg_acceptable` looks at the layout that `jpeg_read_layout` fills in.
    // Dropping the state is what makes `ready` false.
    if (bytes.empty() || !jpeg_read_layout(&s.session, bytes, &s.layout) || !jpeg_acceptable(s.layout, bytes) ||
        s.layout.components != 3) {
        state_.reset();
    }
}

JpegRows::~JpegRows() = default;

bool JpegRows::ready() const { return state_ != nullptr; }
// Reads through `state_`, as `height`, `row` and `finish` do, so all of them need `ready` to be
// true.
uint32_t JpegRows::width() const { return state_->layout.width; }
uint32_t JpegRows::height() const { return state_->layout.height; }

// For y = 40 on a fresh reader, the batches starting at rows 0, 16 and 32 are decoded, and the
// result is row 8 of the last. The pointer leads into the shared batch, so its contents last only
// until a later call decodes another one.
const uint8_t* JpegRows::row(uint32_t y) {
    State& s = *state_;
    if (y < s.batch_first) return nullptr;
    while (y >= s.batch_first + s.batch_count) {
        if (!s.read_batch()) return nullptr;
    }
    return s.batch.data() + std::size_t{y - s.batch_first} * s.row_bytes();
}

bool JpegRows::finish() {
    State& s = *state_;
    while (s.read_batch()) {
    }
    // With 20 rows, batches of 16 and 4 are followed by an empty one that moves `batch_first` to
    // 20, the full height. After this no row can be fetched any more.
    return !s.failed && s.batch_first == s.layout.height;
}

}  // namespace vellumary::decode
