// Readers of the PDF extraction child's output: the strict report parser.
#include "core/documents/pdf/report.h"
#include "fuzz/targets.h"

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

}  // namespace vellumary::fuzz
