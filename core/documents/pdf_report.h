// The report of the PDF extraction child as the parent holds it once parsed: one of seven forms
// named by the outcome word of its header. Data only; writing and parsing live with the child.
#pragma once

#include "core/documents/pages.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vellumary {

// The outcome word of a report's header.
enum class PdfOutcome : uint8_t { Text, NoText, TooManyScans, TooBig, Protected, Unreadable };

// One page that has text; the text is never empty.
struct PdfPage {
    uint64_t index = 0;  // 0-based position in the document's page order
    std::string text;

    friend bool operator==(const PdfPage&, const PdfPage&) = default;
};

namespace pdf_report {

inline constexpr uint64_t max_scans = 50;
inline constexpr uint64_t max_scan_image_bytes = 4'194'304;

// "text" without scans: at least one page record.
struct Text {
    std::string joined;  // the page texts in record order, separated by LF LF
    std::vector<PdfPage> pages;
    uint64_t page_count = 0;
    uint64_t pages_without_text = 0;
    uint64_t scans_omitted = 0;  // scanned pages found beyond the delivered maximum

    friend bool operator==(const Text&, const Text&) = default;
};

// "text" with 1 to 50 scanned pages; the page records may be empty.
struct TextWithScans {
    std::string joined;
    std::vector<PdfPage> pages;
    std::vector<ScannedPage> scans;
    uint64_t page_count = 0;
    uint64_t pages_without_text = 0;

    friend bool operator==(const TextWithScans&, const TextWithScans&) = default;
};

// "notext": every page is without text.
struct NoText {
    uint64_t page_count = 0;

    friend bool operator==(const NoText&, const NoText&) = default;
};

struct TooManyScans {
    uint64_t page_count = 0;

    friend bool operator==(const TooManyScans&, const TooManyScans&) = default;
};

struct TooBig {
    uint64_t page_count = 0;

    friend bool operator==(const TooBig&, const TooBig&) = default;
};

struct Protected {
    friend bool operator==(const Protected&, const Protected&) = default;
};

struct Unreadable {
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
};

}  // namespace pdf_report

using PdfReport = std::variant<pdf_report::Text, pdf_report::TextWithScans, pdf_report::NoText,
                               pdf_report::TooManyScans, pdf_report::TooBig, pdf_report::Protected,
                               pdf_report::Unreadable>;

}  // namespace vellumary
