// The pages' texts extracted by the extraction child and a few copies of it at once, each with its
// own document over the same bytes and reading every n-th page, and handed over in page order.
// Copies rather than threads: the PDF library takes one lock for every allocation and every
// reference count, which threads sharing its context would fight over. Each copy's pipe holds only
// a few pages, so a reader that stops early, at a page that cannot be read or at the text limit,
// leaves little work done for nothing.
#pragma once

#include "core/base/files.h"
#include "src/platform/child_process.h"
#include "src/services/pdf/mupdf.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pdf_text {

// A page the copies cannot give: one did not start, or ended before it gave the page.
struct PagesUnavailable {};

// A page's text as the library lays it out, or none when it cannot be extracted.
using TakenText = std::expected<std::optional<std::string>, PagesUnavailable>;

// How many processes would read a document of `page_count` pages, this one among them: fewer than
// two means this one alone.
[[nodiscard]] int page_reader_count(int page_count);

class PageTexts {
public:
    // Starts `readers - 1` copies over `pdf`, a document of `page_count` pages; `document`, this
    // process's own over the same bytes, reads the first of every `readers` pages.
    PageTexts(const mupdf::Document& document, std::string_view pdf, int page_count, int readers);
    // Kills the copies that have not ended and reaps them all.
    ~PageTexts() = default;
    PageTexts(const PageTexts&) = delete;
    PageTexts& operator=(const PageTexts&) = delete;

    // Page `index`'s text; pages are taken once each, in order from 0.
    [[nodiscard]] TakenText take(int index);

    // A copy's document was repaired while it read, so that its texts may differ from those of one
    // document read from its first page to its last.
    [[nodiscard]] bool repaired() const { return repaired_; }

private:
    struct Reader {
        FileHandle pages;
        platform::ForkedCopy copy;
    };

    [[nodiscard]] bool start(std::string_view pdf, int page_count, int readers);

    const mupdf::Document& document_;
    // The copies, for the pages after the first of every `readers` pages.
    std::vector<Reader> readers_;
    bool started_ = false;
    bool repaired_ = false;
};

}  // namespace vellumary::pdf_text
