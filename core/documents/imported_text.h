// What every document reader of the import gives back: the document kinds, the outcome codes
// with their interface texts, and the one result record that travels to the UI thread.
#pragma once

#include "core/documents/pdf_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary {

enum class DocumentKind : uint8_t { Text = 0, Html = 1, Docx = 2, Odt = 3, Pdf = 4 };

enum class ImportOutcome : uint8_t {
    Ok = 0,
    TooLong = 1,
    Empty = 2,
    NotText = 3,
    PdfNoText = 4,
    PdfTooManyScans = 5,
    PdfProtected = 6,
    Unreadable = 7,
};

// Characters of an imported text are counted in UTF-16 code units.
inline constexpr uint64_t max_import_units = 2'000'000;

struct ImportedText {
    std::string text;  // empty unless the outcome is Ok
    ImportOutcome outcome = ImportOutcome::Ok;
    bool text_too_long = false;  // with TooLong: the text passed its limit, not the file
    DocumentKind kind = DocumentKind::Text;
    bool fallback_encoding = false;  // decoded as windows-1252
    bool structured_data = false;    // plain text from a structured-data file
    std::optional<uint64_t> page_count;
    std::vector<ScannedPage> scanned_pages;
    std::vector<PdfPage> page_texts;
    uint64_t pages_without_text = 0;
    uint64_t scans_omitted = 0;

    friend bool operator==(const ImportedText&, const ImportedText&) = default;
};

// A record with only an outcome and a kind, as the readers give for their failures.
[[nodiscard]] inline ImportedText import_failure(ImportOutcome outcome, DocumentKind kind) {
    ImportedText record;
    record.outcome = outcome;
    record.kind = kind;
    return record;
}

// The interface-text key the application shows for an outcome; none for Ok.
[[nodiscard]] std::optional<std::string_view> outcome_text_key(ImportOutcome outcome, bool text_too_long);

inline constexpr std::string_view fallback_encoding_key = "WarnImportFallbackEncoding";
inline constexpr std::string_view structured_data_key = "WarnImportStructuredData";

}  // namespace vellumary
