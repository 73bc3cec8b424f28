/*
 * Keeps the PDF library's errors away from C++ objects: the helpers in the unnamed namespace run
 * library calls inside fz_try and turn a failure into null, -1 or 1, which the public functions
 * turn into an empty optional or a bool. A Context sets up the allocator and callbacks, and a
 * Document opened on it keeps the raw context pointer, so the context must outlive the document.
 * Buffers handed out by the helpers belong to the caller, and take_buffer copies and drops them.
 */
#include "src/services/pdf/mupdf.h"

#include "src/base/counting_allocator.h"

#include <cstring>

// Inside fz_try blocks only plain locals live: the library leaves them by longjmp.

namespace vellumary::mupdf {

namespace {

void* counted_malloc(void*, std::size_t size) {
    void* block = CountingAllocator::alloc(size, CountingAllocator::heap_alignment);
    // The cap ends the process; the library never sees a refused allocation.
    if (block == nullptr) allocation_failed(size);
    return block;
}

void* counted_realloc(void*, void* old, std::size_t size) {
    // As with C realloc, a null old block asks for a fresh one; it takes the malloc path, so
    // CountingAllocator::realloc only gets existing blocks.
    if (old == nullptr) return counted_malloc(nullptr, size);
    void* block = CountingAllocator::realloc(old, CountingAllocator::heap_alignment, size);
    if (block == nullptr) allocation_failed(size);
    return block;
}

void counted_free(void*, void* block) { CountingAllocator::dealloc(block); }

// The leading null is the user pointer the library passes as first argument to each function; none
// of the three uses it.
const fz_alloc_context counted_allocator{nullptr, counted_malloc, counted_realloc, counted_free};

// Stands in for both the warning and the error callback; the library's defaults print to standard
// error.
void quiet(void*, const char*) {}

// Only the document's own fonts and character maps are used.
fz_font* no_font(fz_context*, const char*, int, int, int) { return nullptr; }
fz_font* no_cjk_font(fz_context*, const char*, int, int) { return nullptr; }
fz_font* no_fallback_font(fz_context*, int, int, int, int, int) { return nullptr; }

pdf_document* open_pdf(fz_context* ctx, const char* data, std::size_t size) {
    fz_stream* stream = nullptr;
    pdf_document* document = nullptr;
    // fz_var keeps the locals out of registers: without it their values could be lost when an
    // error jumps out of the try block, and the parts below read them.
    fz_var(stream);
    fz_var(document);
    fz_try(ctx) {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(data), size);
        document = pdf_open_document_with_stream(ctx, stream);
    }
    // Runs after success too: the document holds its own reference to the stream, and dropping
    // null does nothing.
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) { document = nullptr; }
    return document;
}

int count_pages(fz_context* ctx, pdf_document* document) {
    // Starts at -1 because 0 is a valid count; page_count turns a negative number into none.
    int count = -1;
    fz_var(count);
    fz_try(ctx) { count = pdf_count_pages(ctx, document); }
    fz_catch(ctx) { count = -1; }
    return count;
}

// The object returned is borrowed from the document, so callers do not drop it and must not use it
// after the document is gone.
pdf_obj* lookup_page(fz_context* ctx, pdf_document* document, int index) {
    pdf_obj* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = pdf_lookup_page_obj(ctx, document, index); }
    fz_catch(ctx) { page = nullptr; }
    return page;
}

fz_buffer* text_buffer(fz_context* ctx, pdf_document* document, int index) {
    fz_page* page = nullptr;
    fz_buffer* text = nullptr;
    fz_var(page);
    fz_var(text);
    fz_try(ctx) {
        page = fz_load_page(ctx, &document->super, index);
        text = fz_new_buffer_from_page(ctx, page, nullptr);
    }
    // The buffer holds its own copy of the text, so the page can go in either case.
    fz_always(ctx) { fz_drop_page(ctx, page); }
    fz_catch(ctx) { text = nullptr; }
    return text;
}

fz_buffer* load_stream(fz_context* ctx, pdf_obj* reference, bool raw) {
    fz_buffer* data = nullptr;
    fz_var(data);
    // The raw form gives the bytes as stored, with no filter applied.
    fz_try(ctx) { data = raw ? pdf_load_raw_stream(ctx, reference) : pdf_load_stream(ctx, reference); }
    fz_catch(ctx) { data = nullptr; }
    return data;
}

// 1 for an inline image or bytes that do not lex, 0 otherwise.
int lex_content(fz_context* ctx, const char* data, std::size_t size) {
    fz_stream* stream = nullptr;
    pdf_lexbuf buffer;
    int found = 0;
    fz_var(stream);
    fz_var(found);
    // Done before the try block, so that pdf_lexbuf_fin in the always part meets an initialised
    // buffer even when opening the stream fails.
    pdf_lexbuf_init(ctx, &buffer, PDF_LEXBUF_SMALL);
    fz_try(ctx) {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(data), size);
        while (found == 0) {
            const pdf_token token = pdf_lex(ctx, stream, &buffer);
            if (token == PDF_TOK_EOF) break;
            if (token == PDF_TOK_ERROR) found = 1;
            // Only a keyword token counts: "q BI" stops with 1 at its second token, while "(BI)
            // Tj" lexes BI as a string and runs on to the end with 0.
            if (token == PDF_TOK_KEYWORD && std::strcmp(buffer.scratch, "BI") == 0) found = 1;
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stream);
        pdf_lexbuf_fin(ctx, &buffer);
    }
    // Content that raises an error cannot be ruled free of images, so it counts as a find.
    fz_catch(ctx) { found = 1; }
    return found;
}

[[nodiscard]] std::string take_buffer(fz_context* ctx, fz_buffer* buffer) {
    unsigned char* data = nullptr;
    // The pointer leads into the buffer's own storage, so the bytes are copied before the drop;
    // the length comes from the library because the data may hold zero bytes.
    const std::size_t size = fz_buffer_storage(ctx, buffer, &data);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    fz_drop_buffer(ctx, buffer);
    return bytes;
}

}  // namespace

Context::Context() {
    // No lock functions are given, so the context must not be shared between threads.
    context_ = fz_new_context(&counted_allocator, nullptr, FZ_STORE_DEFAULT);
    // The pointer stays null here, and Document::open answers none for such a context.
    if (context_ == nullptr) return;
    fz_set_warning_callback(context_, quiet, nullptr);
    fz_set_error_callback(context_, quiet, nullptr);
    fz_install_load_system_font_funcs(context_, no_font, no_cjk_font, no_fallback_font);
}

Context::~Context() { fz_drop_context(context_); }

std::optional<Document> Document::open(const Context& context, std::string_view bytes) {
    if (context.get() == nullptr) return std::nullopt;
    // The stream reads the caller's bytes in place, without a copy.
    pdf_document* document = open_pdf(context.get(), bytes.data(), bytes.size());
    if (document == nullptr) return std::nullopt;
    return Document(context.get(), document);
}

Document::~Document() {
    if (document_ != nullptr) pdf_drop_document(context_, document_);
}

Document::Document(Document&& other) noexcept : context_(other.context_), document_(other.document_) {
    // Leaves the moved-from object with nothing to drop; only destruction is allowed after that,
    // since the other methods use document_ unchecked.
    other.document_ = nullptr;
}

bool Document::encrypted() const {
    // The lookups catch their own errors: a missing or unreadable entry is null.
    pdf_obj* encrypt = pdf_dict_get(context_, pdf_trailer(context_, document_), PDF_NAME(Encrypt));
    // pdf_is_dict follows references, so both a direct dictionary and a reference to one count.
    // The entry's presence decides, whether or not a password would be needed.
    return pdf_is_dict(context_, encrypt) != 0;
}

bool Document::has_page_tree() const {
    pdf_obj* catalog = pdf_dict_get(context_, pdf_trailer(context_, document_), PDF_NAME(Root));
    if (pdf_is_dict(context_, catalog) == 0) return false;
    return pdf_is_dict(context_, pdf_dict_get(context_, catalog, PDF_NAME(Pages))) != 0;
}

std::optional<int> Document::page_count() const {
    const int count = count_pages(context_, document_);
    if (count < 0) return std::nullopt;
    return count;
}

pdf_obj* Document::page_object(int index) const { return lookup_page(context_, document_, index); }

std::optional<std::string> Document::page_text(int index) const {
    fz_buffer* text = text_buffer(context_, document_, index);
    if (text == nullptr) return std::nullopt;
    return take_buffer(context_, text);
}

std::optional<std::string> stream_data(fz_context* context, pdf_obj* reference, bool raw_fallback) {
    fz_buffer* data = load_stream(context, reference, false);
    // The second attempt is made only after decoding failed; a stream that decodes to nothing
    // gives an empty string, not none.
    if (data == nullptr && raw_fallback) data = load_stream(context, reference, true);
    if (data == nullptr) return std::nullopt;
    return take_buffer(context, data);
}

bool lex_finds_inline_image(fz_context* context, std::string_view content) {
    return lex_content(context, content.data(), content.size()) != 0;
}

}  // namespace vellumary::mupdf
