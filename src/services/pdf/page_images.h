// Whether a page with little text shows an image the vision path can take: a walk over the
// page's content, its image XObjects and its forms, and the child's two passes over it.
#pragma once

#include "src/services/pdf/mupdf.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

namespace vellumary::pdf_text {

inline constexpr int form_depth_limit = 50;

// One image met by the walk: the dictionary of an image or mask stream, or null for something
// that may draw an image the walk cannot measure (an inline image, unreadable content, a form
// nested too deep).
struct ImageReport {
    pdf_obj* dictionary = nullptr;
};

using ImageVisitor = std::function<void(const ImageReport&)>;
using ObjectId = std::pair<int, int>;  // object number, generation

[[nodiscard]] bool content_has_inline_image(fz_context* context, std::string_view content);
// The stream's "Subtype" is a name written in place and equal to `name`.
[[nodiscard]] bool has_subtype(fz_context* context, pdf_obj* stream, const char* name);
void visit_xobjects(fz_context* context, pdf_obj* resources, int depth, std::set<ObjectId>& visited,
                    const ImageVisitor& visitor);
void page_images(fz_context* context, pdf_obj* page, const ImageVisitor& visitor);

// The image-presence pass.
[[nodiscard]] bool shows_image(fz_context* context, pdf_obj* page);
// The pixel-limit pass: every image measurable and within the pixel limit.
[[nodiscard]] bool images_fit(fz_context* context, pdf_obj* page);

}  // namespace vellumary::pdf_text
