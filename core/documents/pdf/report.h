// The extraction child's report on its standard output: the writer the child uses and the strict
// reader the parent uses. Line-oriented text; page texts and images travel by length.
#pragma once

#include "core/documents/pdf_report.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumary::pdf_text {

inline constexpr std::string_view report_magic = "VLMPDF";

// The form digit of a header: which record layouts the report uses.
inline constexpr char form_plain = '1';         // pages without index; every outcome but "text"
inline constexpr char form_scans_no_text = '2';  // pages without index, scans without text
inline constexpr char form_indexed = '3';        // pages with index; the child's "text" without scans
inline constexpr char form_scans = '4';          // pages with index, scans with text

// Where the writer puts the report, piece by piece; false when a piece could not be written.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    [[nodiscard]] virtual bool put(std::string_view bytes) = 0;
};

// Writes the report as the child does (the joined texts are not written); stops at the first
// piece the sink refuses and gives false then.
[[nodiscard]] bool write_report(const PdfReport& report, ReportSink& sink);

// The whole report as one string, for tests and the fuzz targets.
[[nodiscard]] std::string report_bytes(const PdfReport& report);

// The child's whole output read strictly: any deviation gives no report.
[[nodiscard]] std::optional<PdfReport> parse_report(std::string_view output);

struct ParsedScan {
    ScannedPage page;
    std::size_t consumed = 0;  // payload bytes after the record's line, its last LF included
};

// One scan record: `fields` is the line after "scan ", `after` the bytes that follow the line.
[[nodiscard]] std::optional<ParsedScan> parse_scan(std::string_view fields, std::string_view after, char form,
                                                   uint64_t page_count, std::span<const ScannedPage> accepted);

// The page texts in order, two line feeds between each two.
[[nodiscard]] std::string join_pages(std::span<const PdfPage> pages);

}  // namespace vellumary::pdf_text
