// Readers of the PDF extraction child: the strict report parser of its output, and the child's
// own reading of a PDF (text, page tree and image walk) over the PDF library.
#include "core/documents/pdf/report.h"
#include "fuzz/targets.h"
#include "src/services/pdf/child.h"

namespace vellumary::fuzz {

namespace {

struct Check {
    void operator()(const pdf_report::Text& report) const {
        require(!report.pages.empty(), "text report without pages");
        require(report.pages.size() + report.pages_without_text == report.page_count, "page counts disagree");
        require(report.joined == pdf_text::join_pages(report.pages), "joined text differs");
    }
    void operator()(const pdf_report::TextWithScans& report) const {
        require(!report.scans.empty() && report.scans.size() <= pdf_report::max_scans, "scan count out of range");
        require(report.pages.size() + report.pages_without_text == report.page_count, "page counts disagree");
        for (const ScannedPage& scan : report.scans) {
            require(!scan.image.empty() && scan.image.size() <= pdf_report::max_scan_image_bytes, "image size");
            require(scan.index < report.page_count, "scan index past the pages");
        }
    }
    void operator()(const auto&) const {}
};

}  // namespace

// Whatever the parser accepts holds its counts, and writing it again reads back the same.
void pdf_child_report(Bytes bytes) {
    const auto report = pdf_text::parse_report(text_of(bytes));
    if (!report) return;
    std::visit(Check{}, *report);
    const auto again = pdf_text::parse_report(pdf_text::report_bytes(*report));
    require(again.has_value() && *again == *report, "written report reads back differently");
}

// Whatever the bytes, the child makes a report that the parent reads back. Rendering is left
// out (a deadline already passed): it is the library's rasteriser, and slow.
void pdf_child_document(Bytes bytes) {
    const PdfReport report = pdf_text::extract_report(text_of(bytes), std::chrono::steady_clock::now());
    const auto parsed = pdf_text::parse_report(pdf_text::report_bytes(report));
    require(parsed.has_value(), "child report unreadable");
    std::visit(Check{}, *parsed);
}

}  // namespace vellumary::fuzz
