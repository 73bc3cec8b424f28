/*
 * Turns one PDF page into an encoded image that fits the byte limit. For each target side,
 * render_page measures the page, derives a scale and a pixel size, has draw fill an RGBA buffer
 * and passes that to encode_pixels, which tries PNG and then JPEG. The first encoding that fits is
 * returned; otherwise the page is drawn again for the next side. The steps share one buffer
 * layout: four bytes a pixel, with no padding between rows.
 */
#include "src/services/pdf/render.h"

#include "core/documents/pdf/raster_rules.h"
#include "core/vision/encode.h"
#include "core/vision/picture.h"

#include <cmath>
#include <cstring>

namespace vellumary::pdf_raster {

namespace {

// The page's crop box within its media box, and its rotation, as the page tree gives them.
[[nodiscard]] PageSize visible_size(fz_context* ctx, pdf_obj* page) {
    // MediaBox, CropBox and Rotate may stand on a parent node of the page tree, so each lookup
    // climbs from the page instead of reading its dictionary alone.
    const fz_rect media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox)));
    pdf_obj* crop_entry = pdf_dict_get_inheritable(ctx, page, PDF_NAME(CropBox));
    const fz_rect box = pdf_is_array(ctx, crop_entry) != 0 ? fz_intersect_rect(pdf_to_rect(ctx, crop_entry), media) : media;
    const int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate)));
    // A crop box wholly outside the media box leaves an empty intersection; it is passed on as 0
    // by 0, so that no negative side reaches page_size.
    const bool empty = fz_is_empty_rect(box) != 0;
    return page_size(empty ? 0.0 : double{box.x1} - box.x0, empty ? 0.0 : double{box.y1} - box.y0, rotate);
}

// Draws the page with its annotations over white into `rgba` (width * height * 4 bytes); 0 when
// the rasteriser raised an error.
int draw(fz_context* ctx, pdf_document* document, int index, float scale, int width, int height,
         unsigned char* rgba) {
    pdf_page* page = nullptr;
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    int drawn = 0;
    // fz_try rests on setjmp: without fz_var, values assigned inside the block could be lost after
    // an error, and the cleanup would drop the wrong pointers.
    fz_var(page);
    fz_var(pixmap);
    fz_var(device);
    fz_var(drawn);
    fz_try(ctx) {
        page = pdf_load_page(ctx, document, index);
        fz_rect bounds;
        fz_matrix ctm;
        pdf_page_transform(ctx, page, &bounds, &ctm);
        ctm = fz_concat(ctm, fz_scale(scale, scale));
        // The pixmap draws straight into the caller's buffer, with alpha and rows of width * 4
        // bytes; dropping it leaves those bytes in place.
        pixmap = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), width, height, nullptr, 1, width * 4, rgba);
        // This sets the alpha bytes to 255 as well, so the page starts out opaque.
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_page(ctx, reinterpret_cast<fz_page*>(page), device, ctm, nullptr);
        fz_close_device(ctx, device);
        drawn = 1;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(ctx) { drawn = 0; }
    return drawn;
}

[[nodiscard]] Picture rgb_of(std::span<const uint8_t> rgba, PixelSize size) {
    Picture rgb{size.width, size.height, 3, 8, {}, {}};
    rgb.samples8.resize(std::size_t{size.width} * size.height * 3);
    // The second pixel's bytes 4 to 6 go to 3 to 5, and byte 7, its alpha, is left out.
    for (std::size_t from = 0, to = 0; from < rgba.size(); from += 4, to += 3) {
        std::memcpy(&rgb.samples8[to], &rgba[from], 3);
    }
    return rgb;
}

// Keeps the first byte of each pixel, which can stand for the whole pixel only where red, green
// and blue are equal; hence the is_grey test before the call.
[[nodiscard]] Picture grey_of(std::span<const uint8_t> rgba, PixelSize size) {
    Picture grey{size.width, size.height, 1, 8, {}, {}};
    grey.samples8.reserve(rgba.size() / 4);
    for (std::size_t from = 0; from < rgba.size(); from += 4) grey.samples8.push_back(rgba[from]);
    return grey;
}

[[nodiscard]] std::string bytes_of(const std::vector<uint8_t>& encoded) { return {encoded.begin(), encoded.end()}; }

}  // namespace

std::optional<ScannedPage> encode_pixels(std::span<const uint8_t> rgba, PixelSize size, uint64_t index) {
    if (rgba.size() != std::size_t{size.width} * size.height * 4) return std::nullopt;
    {
        const auto png = encode::png(is_grey(rgba) ? grey_of(rgba, size) : rgb_of(rgba, size));
        if (!png) return std::nullopt;
        if (png->size() <= byte_limit) return ScannedPage{index, ScanFormat::Png, bytes_of(*png), {}};
    }
    const auto jpeg = encode::jpeg(rgb_of(rgba, size));
    if (jpeg && jpeg->size() <= byte_limit) return ScannedPage{index, ScanFormat::Jpeg, bytes_of(*jpeg), {}};
    return std::nullopt;
}

std::optional<ScannedPage> render_page(const mupdf::Document& document, int index, Deadline deadline) {
    fz_context* ctx = document.context();
    for (const int side : target_sides) {
        // Looked at only between attempts: a drawing that has begun runs to its end, so the return
        // may come after the deadline.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        const auto count = document.page_count();
        if (!count || index < 0 || index >= *count) return std::nullopt;
        pdf_obj* page = document.page_object(index);
        if (page == nullptr) return std::nullopt;
        const PageSize size = visible_size(ctx, page);
        const auto scale = scale_for(size, side);
        if (!scale) return std::nullopt;
        const PixelSize pixels = pixel_size(size, *scale);
        // A side of no pixels cannot be encoded: the next attempt is no better, but it is tried.
        if (pixels.width == 0 || pixels.height == 0) continue;
        std::vector<uint8_t> rgba(std::size_t{pixels.width} * pixels.height * 4);
        if (draw(ctx, document.get(), index, *scale, static_cast<int>(pixels.width), static_cast<int>(pixels.height),
                 rgba.data()) == 0) {
            return std::nullopt;
        }
        if (auto scanned = encode_pixels(rgba, pixels, static_cast<uint64_t>(index))) return scanned;
    }
    return std::nullopt;
}

}  // namespace vellumary::pdf_raster
