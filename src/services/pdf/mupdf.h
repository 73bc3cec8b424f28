// The PDF library as the extraction child uses it: a context whose allocations go through the
// counting allocator, quiet and without system fonts, and documents opened from bytes in memory.
// The library's errors are longjmps: every call that may raise one stays inside mupdf.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vellumary::mupdf {

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Null when the library could not make one.
    [[nodiscard]] fz_context* get() const { return context_; }

private:
    fz_context* context_ = nullptr;
};

// A parsed document over bytes that must outlive it.
class Document {
public:
    // None when the library refuses the bytes.
    [[nodiscard]] static std::optional<Document> open(const Context& context, std::string_view bytes);
    ~Document();
    Document(Document&& other) noexcept;
    Document& operator=(Document&&) = delete;
    Document(const Document&) = delete;

    [[nodiscard]] fz_context* context() const { return context_; }
    [[nodiscard]] pdf_document* get() const { return document_; }

    // The trailer names an encryption dictionary.
    [[nodiscard]] bool encrypted() const;
    // The trailer names a catalog that names a page tree. A damaged file that the library
    // repairs may have neither, and then it is no document at all.
    [[nodiscard]] bool has_page_tree() const;
    // None when the page tree cannot be counted.
    [[nodiscard]] std::optional<int> page_count() const;
    // The page's object (a reference), or null.
    [[nodiscard]] pdf_obj* page_object(int index) const;
    // The library has rebuilt the file's cross-reference table, at its opening or since.
    [[nodiscard]] bool repaired() const { return document_->repair_attempted != 0; }
    // The page's text laid out as plain text; none when it cannot be extracted.
    [[nodiscard]] std::optional<std::string> page_text(int index) const;

private:
    Document(fz_context* context, pdf_document* document) : context_(context), document_(document) {}
    fz_context* context_;
    pdf_document* document_;
};

// The data of a stream decompressed; with `raw_fallback`, taken raw when its filters fail. None
// when it cannot be read at all.
[[nodiscard]] std::optional<std::string> stream_data(fz_context* context, pdf_obj* reference, bool raw_fallback);

// True when the content bytes cannot be lexed into operations or hold the operator "BI".
[[nodiscard]] bool lex_finds_inline_image(fz_context* context, std::string_view content);

}  // namespace vellumary::mupdf
