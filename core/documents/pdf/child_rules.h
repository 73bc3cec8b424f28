// The extraction child's limits and its page loop's tally, kept apart from the PDF library so they
// test without it: which page is kept, which may be a scan, and which report the tally ends in.
#pragma once

#include "core/documents/pdf_report.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vellumary::pdf_text {

inline constexpr std::chrono::seconds work_time{10};     // no scanned page is rendered after it
inline constexpr std::chrono::seconds guard_delay{26};   // the guard ends the process then
inline constexpr uint64_t input_limit = 52'428'800;       // bytes of PDF read from standard input
inline constexpr uint64_t text_limit = 2'000'000;         // UTF-16 units of the joined text
inline constexpr std::size_t scan_text_threshold = 20;    // a scan has fewer non-space characters
inline constexpr uint64_t pixel_limit = 64'000'000;       // width times height of one image
inline constexpr std::size_t scan_limit = 50;             // scanned pages rendered at most
inline constexpr int exit_report = 0;
inline constexpr int exit_no_report = 1;

// Characters below U+10000 count one unit, the others two.
[[nodiscard]] uint64_t utf16_units(std::string_view utf8);

// True when the text has fewer than scan_text_threshold characters that are not white space.
[[nodiscard]] bool has_little_text(std::string_view text);

// The size test of one image's dictionary: both sides present as direct integers, neither below
// 0, and their product within the pixel limit.
[[nodiscard]] bool fits_pixel_limit(std::optional<int64_t> width, std::optional<int64_t> height);

// The state of the page loop, page by page in document order.
class PageTally {
public:
    explicit PageTally(uint64_t page_count) : page_count_(page_count) {}

    // Takes a page's extracted text (trimmed here); false when the joined text would pass the
    // text limit, and the document is then too big.
    [[nodiscard]] bool add_text(uint64_t index, std::string_view text);
    void add_scan_candidate(uint64_t index) { candidates_.push_back(index); }
    void mark_oversized() { oversized_ = true; }

    [[nodiscard]] const std::vector<uint64_t>& scan_candidates() const { return candidates_; }
    // Between 1 and the scan limit candidates and no page too large to render.
    [[nodiscard]] bool may_render() const;

    // Each scanned page takes over the text of its page record, which then goes.
    [[nodiscard]] PdfReport with_scans(std::vector<ScannedPage> scans) &&;
    // The scans were not rendered: text without them, and none counted as omitted.
    [[nodiscard]] PdfReport without_scans() &&;
    // The scans were not tried: too many count as omitted, or make the document too many scans.
    [[nodiscard]] PdfReport without_rendering() &&;

private:
    uint64_t page_count_;
    std::vector<PdfPage> pages_;
    uint64_t pages_without_text_ = 0;
    uint64_t text_total_ = 0;
    std::vector<uint64_t> candidates_;
    bool oversized_ = false;
};

}  // namespace vellumary::pdf_text
