// Turning the bytes of an imported document into source text: kinds by file name, the text
// encodings, the HTML and office readers, and the one entry point for an opened file.
#pragma once

#include "core/documents/imported_text.h"
#include "core/base/files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumary::extract {

struct ExtensionRow {
    std::string_view extension;  // lower case, with its leading dot
    DocumentKind kind;
};

// In the order the open dialog lists them.
inline constexpr std::array<ExtensionRow, 11> extension_table{{
    {".txt", DocumentKind::Text},
    {".md", DocumentKind::Text},
    {".markdown", DocumentKind::Text},
    {".log", DocumentKind::Text},
    {".srt", DocumentKind::Text},
    {".vtt", DocumentKind::Text},
    {".html", DocumentKind::Html},
    {".htm", DocumentKind::Html},
    {".docx", DocumentKind::Docx},
    {".odt", DocumentKind::Odt},
    {".pdf", DocumentKind::Pdf},
}};

inline constexpr uint64_t text_size_limit = 2'097'152;      // plain text and HTML files
inline constexpr uint64_t binary_size_limit = 52'428'800;   // every other file
inline constexpr std::size_t read_piece = 81'920;
inline constexpr std::size_t control_sample = 65'536;
inline constexpr uint64_t office_part_cap = 150'000'000;
inline constexpr std::string_view docx_part = "word/document.xml";
inline constexpr std::string_view odt_part = "content.xml";

// The extension with its dot, of the name's part after the last '/' or '\'; none when no
// character follows the last dot.
[[nodiscard]] std::optional<std::string_view> extension(std::string_view name);

// The kind of the name's extension, ASCII case ignored.
[[nodiscard]] std::optional<DocumentKind> kind_from_name(std::string_view name);

struct DecodedText {
    std::string text;
    bool fallback_used = false;  // decoded as windows-1252
};

// Byte-order marks, then valid UTF-8, then windows-1252 when few bytes are controls; none when
// the bytes are not text.
[[nodiscard]] std::optional<DecodedText> decode_text(std::string_view bytes);

// The common end of the text readers: the length limit and the emptiness test.
[[nodiscard]] ImportedText finish_text(std::string text, DocumentKind kind, bool fallback_used);

[[nodiscard]] ImportedText read_plain_text(std::string_view bytes);
[[nodiscard]] ImportedText read_html(std::string_view bytes);

// Caps of the office reader; tests and the fuzz targets lower them.
struct OfficeLimits {
    uint64_t part_bytes = office_part_cap;
    uint64_t units = max_import_units;
};

// The text of one XML part (docx_part or odt_part) of a ZIP archive held in memory.
[[nodiscard]] ImportedText read_office_text(std::string_view bytes, DocumentKind kind, std::string_view part,
                                            OfficeLimits limits = {});

// Where an imported file's bytes come from; a failed read carries the system's error number.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // 0 at the end of the input.
    [[nodiscard]] virtual std::expected<std::size_t, IoError> read(std::span<char> buffer) = 0;
    // The input's length when it is known before reading, so that its buffer is made once.
    [[nodiscard]] virtual std::optional<uint64_t> size_hint() const { return std::nullopt; }
};

// The PDF branch of the document reader (the extraction child); it never fails outward.
class PdfReader {
public:
    virtual ~PdfReader() = default;
    [[nodiscard]] virtual ImportedText read(std::string_view pdf) = 0;
};

// Reads the whole input under the kind's size limit, then hands it to the reader of its kind,
// recognised by the name or else by the first bytes.
[[nodiscard]] ImportedText read_document(ByteSource& file, std::string_view name, PdfReader& pdf);

// The same for an opened file, which is closed before any reader runs.
[[nodiscard]] ImportedText read_document(FileHandle file, std::string_view name, PdfReader& pdf);

}  // namespace vellumary::extract
