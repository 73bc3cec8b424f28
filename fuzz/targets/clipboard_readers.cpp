// Readers of another program's clipboard data: file lists and PNG pictures.
#include "fuzz/targets.h"
#include "src/platform/clipboard_formats.h"
#include "src/platform/png_image.h"

namespace vellumary::fuzz {

// All three parsers get the same bytes and their results are dropped, so this body fails only when
// one of them crashes or aborts.
void clipboard_files(Bytes bytes) {
    const std::string_view text = text_of(bytes);
    static_cast<void>(clipboard::parse_uri_list(text));
    static_cast<void>(clipboard::parse_copied_files(text));
    static_cast<void>(clipboard::file_uri_to_path(text));
}

void clipboard_png(Bytes bytes) {
    const auto image = png::decode(bytes);
    if (!image) return;
    require(image->width >= 1 && image->height >= 1 && image->width <= png::max_side && image->height <= png::max_side,
            "decoded picture of a side out of bounds");
    // Widening the width first keeps the whole product in 64 bits, so a large picture cannot wrap
    // round to a size that matches by chance.
    require(image->rgba.size() == uint64_t{image->width} * image->height * 4, "decoded pixels of the wrong size");
    static_cast<void>(clipboard::to_color_image(*image));
}

}  // namespace vellumary::fuzz
