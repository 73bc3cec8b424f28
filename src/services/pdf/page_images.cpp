/*
 * Finds the images a page may show and hands each to a visitor as an ImageReport. page_images
 * reads the content streams first, then walks the XObjects of the resource dictionaries, where
 * visit_xobjects and visit_form call each other for nested forms. One visited set spans the whole
 * walk of a page, so an XObject met again under the same reference is passed over. A report
 * without a dictionary stands for something that could not be measured: shows_image counts it as
 * an image, images_fit as one that does not fit.
 */
#include "src/services/pdf/page_images.h"

#include "core/documents/pdf/child_rules.h"

#include <cstring>
#include <string>
#include <vector>

namespace vellumary::pdf_text {

namespace {

// References that lead to references are followed, a few steps at most.
constexpr int reference_chain_limit = 10;

// The last reference of a chain of references, or null when `value` is no reference.
[[nodiscard]] pdf_obj* final_reference(fz_context* ctx, pdf_obj* value) {
    if (pdf_is_indirect(ctx, value) == 0) return nullptr;
    for (int step = 0; step < reference_chain_limit; ++step) {
        pdf_obj* target = pdf_resolve_indirect(ctx, value);
        // The last reference is returned, not its target, because streams are loaded by object
        // number. With 5 0 R leading to 6 0 R and that to a dictionary, step 0 moves on to 6 0 R
        // and step 1 returns it.
        if (pdf_is_indirect(ctx, target) == 0) return value;
        value = target;
    }
    // Reached by a loop or a chain that is too long: ten references still give the tenth, eleven
    // give null.
    return nullptr;
}

[[nodiscard]] ObjectId id_of(fz_context* ctx, pdf_obj* reference) {
    // Meaningful for references only; callers test with pdf_is_indirect first.
    return {pdf_to_num(ctx, reference), pdf_to_gen(ctx, reference)};
}

// A dictionary, or a reference that leads to one; null otherwise.
[[nodiscard]] pdf_obj* as_dictionary(fz_context* ctx, pdf_obj* value) {
    pdf_obj* target = pdf_resolve_indirect_chain(ctx, value);
    return pdf_is_dict(ctx, target) != 0 ? target : nullptr;
}

// A stream report for a mask that is a reference to a stream; a colour-key array gives nothing.
void report_mask(fz_context* ctx, pdf_obj* image, pdf_obj* key, const ImageVisitor& visitor) {
    pdf_obj* mask = final_reference(ctx, pdf_dict_get(ctx, image, key));
    // Masks do not enter the visited set, so one shared by two images is reported twice; the
    // visitors here only set a flag, which a repeat does not change.
    if (mask != nullptr && pdf_is_stream(ctx, mask) != 0) visitor(ImageReport{pdf_resolve_indirect(ctx, mask)});
}

void visit_form(fz_context* ctx, pdf_obj* reference, pdf_obj* form, int depth, std::set<ObjectId>& visited,
                const ImageVisitor& visitor) {
    // The visited set already stops loops; this bounds the recursion through a long chain of
    // different forms. What lies deeper is not looked at, so it is reported as unmeasurable.
    if (depth >= form_depth_limit) {
        visitor(ImageReport{});
        return;
    }
    // No raw fallback, unlike page_content: a form whose filters fail is reported at once. Its
    // resources are still walked below.
    const auto data = mupdf::stream_data(ctx, reference, false);
    if (!data || content_has_inline_image(ctx, *data)) visitor(ImageReport{});
    pdf_obj* resources = as_dictionary(ctx, pdf_dict_get(ctx, form, PDF_NAME(Resources)));
    if (resources != nullptr) visit_xobjects(ctx, resources, depth + 1, visited, visitor);
}

// The page's content streams in order, each decompressed where it can be, each with a line feed.
[[nodiscard]] std::optional<std::string> page_content(fz_context* ctx, pdf_obj* page) {
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    std::vector<pdf_obj*> streams;
    if (pdf_is_array(ctx, contents) != 0) {
        for (int i = 0; i < pdf_array_len(ctx, contents); ++i) streams.push_back(pdf_array_get(ctx, contents, i));
    } else if (contents != nullptr) {
        streams.push_back(contents);
    }
    std::string content;
    for (pdf_obj* entry : streams) {
        pdf_obj* reference = final_reference(ctx, entry);
        // An entry that leads to no stream is left out, whereas a stream that cannot be read even
        // raw makes the whole content none.
        if (reference == nullptr || pdf_is_stream(ctx, reference) == 0) continue;
        const auto data = mupdf::stream_data(ctx, reference, true);
        if (!data) return std::nullopt;
        content += *data;
        // Keeps tokens of neighbouring streams apart: "q" followed by a stream starting with "BI"
        // would otherwise join into "qBI" and hide the inline image.
        content += '\n';
    }
    return content;
}

// The referenced resource dictionaries from the page up its Parent chain; none when the chain
// loops or leads to something that is not a dictionary.
[[nodiscard]] std::optional<std::vector<pdf_obj*>> referenced_resources(fz_context* ctx, pdf_obj* page_reference,
                                                                        pdf_obj* page) {
    std::vector<pdf_obj*> found;
    std::set<ObjectId> met;
    // The page itself counts as met, so a Parent chain that leads back to it is seen as a loop.
    if (pdf_is_indirect(ctx, page_reference) != 0) met.insert(id_of(ctx, page_reference));
    pdf_obj* node = page;
    while (true) {
        pdf_obj* resources = pdf_dict_get(ctx, node, PDF_NAME(Resources));
        // Only references are collected; a direct dictionary on the page itself is visited by
        // page_images.
        if (pdf_is_indirect(ctx, resources) != 0) found.push_back(resources);
        pdf_obj* parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        // The normal end of the walk, at the root of the page tree, which has no Parent.
        if (pdf_is_indirect(ctx, parent) == 0) return found;
        if (!met.insert(id_of(ctx, parent)).second) return std::nullopt;
        node = pdf_resolve_indirect_chain(ctx, parent);
        if (pdf_is_dict(ctx, node) == 0) return std::nullopt;
    }
}

}  // namespace

bool content_has_inline_image(fz_context* context, std::string_view content) {
    return mupdf::lex_finds_inline_image(context, content);
}

bool has_subtype(fz_context* context, pdf_obj* stream, const char* name) {
    pdf_obj* subtype = pdf_dict_get(context, stream, PDF_NAME(Subtype));
    // pdf_is_name would follow a reference, so the explicit test is what makes a Subtype given by
    // reference match nothing.
    if (pdf_is_indirect(context, subtype) != 0 || pdf_is_name(context, subtype) == 0) return false;
    return std::strcmp(pdf_to_name(context, subtype), name) == 0;
}

void visit_xobjects(fz_context* ctx, pdf_obj* resources, int depth, std::set<ObjectId>& visited,
                    const ImageVisitor& visitor) {
    pdf_obj* xobjects = as_dictionary(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)));
    if (xobjects == nullptr) return;
    const int count = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < count; ++i) {
        pdf_obj* value = pdf_dict_get_val(ctx, xobjects, i);
        if (pdf_is_indirect(ctx, value) == 0) continue;
        // Marked before descending: a form 7 0 whose own resources list 7 0 R finds its id already
        // in the set and is not entered again.
        if (!visited.insert(id_of(ctx, value)).second) continue;
        pdf_obj* reference = final_reference(ctx, value);
        if (reference == nullptr || pdf_is_stream(ctx, reference) == 0) continue;
        pdf_obj* stream = pdf_resolve_indirect(ctx, reference);
        if (has_subtype(ctx, stream, "Image")) {
            visitor(ImageReport{stream});
            report_mask(ctx, stream, PDF_NAME(SMask), visitor);
            report_mask(ctx, stream, PDF_NAME(Mask), visitor);
        } else if (has_subtype(ctx, stream, "Form")) {
            // The form needs both: the reference to load its data, the resolved dictionary to look
            // up its resources.
            visit_form(ctx, reference, stream, depth, visited, visitor);
        }
    }
}

void page_images(fz_context* ctx, pdf_obj* page_reference, const ImageVisitor& visitor) {
    pdf_obj* page = pdf_resolve_indirect_chain(ctx, page_reference);
    const auto content = pdf_is_dict(ctx, page) != 0 ? page_content(ctx, page) : std::nullopt;
    // A page that is no dictionary has no content either, so it gives exactly this one report
    // before the return below.
    if (!content || content_has_inline_image(ctx, *content)) visitor(ImageReport{});
    if (pdf_is_dict(ctx, page) == 0) return;
    const auto referenced = referenced_resources(ctx, page_reference, page);
    if (!referenced) return;
    std::set<ObjectId> visited;
    pdf_obj* own = pdf_dict_get(ctx, page, PDF_NAME(Resources));
    // Visits the page's resources only when they are direct; given by reference they are the first
    // entry of the list below, so they are not walked twice.
    if (pdf_is_indirect(ctx, own) == 0 && pdf_is_dict(ctx, own) != 0) visit_xobjects(ctx, own, 0, visited, visitor);
    for (pdf_obj* resources : *referenced) {
        pdf_obj* dictionary = as_dictionary(ctx, resources);
        if (dictionary != nullptr) visit_xobjects(ctx, dictionary, 0, visited, visitor);
    }
}

namespace {

// A side as a direct integer; a real number or a reference does not count.
[[nodiscard]] std::optional<int64_t> direct_integer(fz_context* ctx, pdf_obj* dictionary, pdf_obj* key) {
    pdf_obj* value = pdf_dict_get(ctx, dictionary, key);
    // pdf_is_int follows references, hence the separate test. A width of 1200 gives 1200, while
    // 1200.0 and 9 0 R give none.
    if (value == nullptr || pdf_is_indirect(ctx, value) != 0 || pdf_is_int(ctx, value) == 0) return std::nullopt;
    return pdf_to_int64(ctx, value);
}

}  // namespace

bool shows_image(fz_context* ctx, pdf_obj* page) {
    bool seen = false;
    page_images(ctx, page, [&seen](const ImageReport&) { seen = true; });
    return seen;
}

bool images_fit(fz_context* ctx, pdf_obj* page) {
    // Stays true for a page without images; read_pages asks only after shows_image has answered
    // true.
    bool fits = true;
    page_images(ctx, page, [&fits, ctx](const ImageReport& report) {
        // Without a dictionary there are no sides to look up, and one such report settles the
        // answer for the page.
        if (report.dictionary == nullptr) {
            fits = false;
            return;
        }
        const auto width = direct_integer(ctx, report.dictionary, PDF_NAME(Width));
        const auto height = direct_integer(ctx, report.dictionary, PDF_NAME(Height));
        if (!fits_pixel_limit(width, height)) fits = false;
    });
    return fits;
}

}  // namespace vellumary::pdf_text
