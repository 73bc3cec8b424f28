/*
 * Decides what a PDF page loop keeps and which report it ends in. Pages enter PageTally one at a
 * time through add_text, with scan candidates and oversized pages noted beside them, and
 * may_render tells whether scans can be tried. One of the three rvalue methods then moves the
 * pages into the report, which uses the tally up.
 */
#include "core/documents/pdf/child_rules.h"

#include "core/base/unicode.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace vellumary::pdf_text {

namespace {

// Calls `each` with every code point; ill-formed bytes come as U+FFFD.
template <typename Each>
void for_each_code_point(std::string_view utf8, Each each) {
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(utf8.data(), at, length, c);
        if (!each(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c))) return;
    }
}

}  // namespace

uint64_t utf16_units(std::string_view utf8) {
    uint64_t units = 0;
    for_each_code_point(utf8, [&units](char32_t c) {
        units += c >= 0x10000 ? 2 : 1;
        return true;
    });
    return units;
}

bool has_little_text(std::string_view text) {
    std::size_t seen = 0;
    for_each_code_point(text, [&seen](char32_t c) {
        if (!unicode::is_white_space(c)) ++seen;
        // Ends the walk at the 20th non-space character, so a long page costs no full pass. 19
        // give true, 20 give false.
        return seen < scan_text_threshold;
    });
    return seen < scan_text_threshold;
}

bool fits_pixel_limit(std::optional<int64_t> width, std::optional<int64_t> height) {
    if (!width || !height || *width < 0 || *height < 0) return false;
    const auto w = static_cast<uint64_t>(*width);
    const auto h = static_cast<uint64_t>(*height);
    // Dividing first keeps w * h from wrapping. 8000 by 8000 is exactly the limit and passes; a
    // side of 0 gives a product of 0 and passes too.
    if (w != 0 && h > UINT64_MAX / w) return false;
    return w * h <= pixel_limit;
}

bool PageTally::add_text(uint64_t index, std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty()) {
        ++pages_without_text_;
        return true;
    }
    // Each kept page after the first costs 2 units more for the gap in the joined text: pages of
    // 100 and 50 units make 152. A refused page leaves the tally unchanged.
    const uint64_t total = text_total_ + utf16_units(trimmed) + (pages_.empty() ? 0 : 2);
    if (total > text_limit) return false;
    text_total_ = total;
    pages_.push_back(PdfPage{index, std::string(trimmed)});
    return true;
}

bool PageTally::may_render() const {
    return !candidates_.empty() && candidates_.size() <= scan_limit && !oversized_;
}

PdfReport PageTally::with_scans(std::vector<ScannedPage> scans) && {
    for (ScannedPage& scan : scans) {
        const auto record = std::ranges::find(pages_, scan.index, &PdfPage::index);
        if (record == pages_.end()) continue;
        scan.text = std::move(record->text);
        pages_.erase(record);
        // The page has left pages_, so it now counts as one without text, just as add_text counts
        // a blank page.
        ++pages_without_text_;
    }
    return pdf_report::TextWithScans{{}, std::move(pages_), std::move(scans), page_count_, pages_without_text_};
}

PdfReport PageTally::without_scans() && {
    if (pages_.empty()) return pdf_report::NoText{page_count_};
    return pdf_report::Text{{}, std::move(pages_), page_count_, pages_without_text_, 0};
}

PdfReport PageTally::without_rendering() && {
    // Counts all candidates, not the excess: 51 give 51. With 50 or fewer it is 0, even when an
    // oversized page prevented rendering.
    const uint64_t omitted = candidates_.size() > scan_limit ? candidates_.size() : 0;
    if (pages_.empty()) {
        if (omitted != 0) return pdf_report::TooManyScans{page_count_};
        return pdf_report::NoText{page_count_};
    }
    return pdf_report::Text{{}, std::move(pages_), page_count_, pages_without_text_, omitted};
}

}  // namespace vellumary::pdf_text
