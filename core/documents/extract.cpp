/*
 * Maps file names to document kinds and raw bytes to checked source text, and maps import outcomes
 * to message keys. Plain text goes through decoding, a test for zero characters, then the shared
 * length and emptiness tests; the HTML reader uses the same decoding and the same ending. Decoding
 * tries the strictest evidence first, a byte-order mark, then valid UTF-8, and guesses
 * windows-1252 last.
 */
#include "core/documents/extract.h"

#include "core/documents/text_decoding.h"
#include "core/translate/lang.h"
#include "core/translate/sanitize.h"
#include "core/base/unicode.h"

#include <algorithm>
#include <utility>

namespace vellumary {

// TooLong has two messages: `text_too_long`, set by `finish_text`, means the extracted text has
// too many units, otherwise the input itself was too large. The return after the switch covers a
// value outside the enumeration.
std::optional<std::string_view> outcome_text_key(ImportOutcome outcome, bool text_too_long) {
    switch (outcome) {
        case ImportOutcome::Ok: return std::nullopt;
        case ImportOutcome::TooLong: return text_too_long ? "ErrImportTextTooLong" : "ErrImportTooLarge";
        case ImportOutcome::Empty: return "ErrImportEmpty";
        case ImportOutcome::NotText: return "ErrImportNotText";
        case ImportOutcome::PdfNoText: return "ErrImportPdfNoText";
        case ImportOutcome::PdfTooManyScans: return "ErrImportPdfTooManyScans";
        case ImportOutcome::PdfProtected: return "ErrImportPdfProtected";
        case ImportOutcome::Unreadable: return "ErrImportUnreadable";
    }
    return "ErrImportUnreadable";
}

}  // namespace vellumary

namespace vellumary::extract {

namespace {

// Byte-order marks in the order they are tested: the UTF-32 LE mark begins with the UTF-16 LE one.
enum class Mark : uint8_t { Utf32Le, Utf32Be, Utf8, Utf16Le, Utf16Be };

struct MarkRow {
    std::string_view bytes;
    Mark mark;
};

// The UTF-32 marks need their explicit length because they contain zero bytes. Built from the bare
// literal, the first would shrink to the UTF-16 LE mark and the second to an empty view, which
// every input starts with.
constexpr std::array<MarkRow, 5> byte_order_marks{{
    {std::string_view("\xFF\xFE\x00\x00", 4), Mark::Utf32Le},
    {std::string_view("\x00\x00\xFE\xFF", 4), Mark::Utf32Be},
    {"\xEF\xBB\xBF", Mark::Utf8},
    {"\xFF\xFE", Mark::Utf16Le},
    {"\xFE\xFF", Mark::Utf16Be},
}};

// For the bytes 0x09 to 0x1B: TAB, LF, FF, CR and ESC are allowed in text, the others count.
constexpr std::array<bool, 19> allowed_control{
    true, true, false, true, true, false, false, false, false, false,
    false, false, false, false, false, false, false, false, true,
};

// Fewer than this share of control bytes (in percent) lets unknown bytes pass as windows-1252.
constexpr uint64_t control_percent_limit = 5;

// The two range tests keep the table index within 0 to 18. Byte 0x0B gives index 2, which is
// false, so it counts as a control; ESC, 0x1B, gives index 18 and does not. Bytes from 0x80 up
// never count.
[[nodiscard]] bool is_control(unsigned char byte) {
    if (byte == 0x7F) return true;
    if (byte >= 0x20) return false;
    if (byte < 0x09 || byte > 0x1B) return true;
    return !allowed_control[byte - 0x09];
}

[[nodiscard]] std::string decode_marked(Mark mark, std::string_view rest) {
    switch (mark) {
        case Mark::Utf32Le: return text::decode_utf32(rest, true);
        case Mark::Utf32Be: return text::decode_utf32(rest, false);
        case Mark::Utf8: return text::repair_utf8(rest);
        case Mark::Utf16Le: return text::decode_utf16(rest, true);
        case Mark::Utf16Be: return text::decode_utf16(rest, false);
    }
    return {};
}

[[nodiscard]] bool mostly_text(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, control_sample);
    const auto controls = static_cast<uint64_t>(std::count_if(
        sample.begin(), sample.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); }));
    // Multiplying both sides avoids the rounding of a division. Among 100 bytes, 4 controls pass
    // (400 < 500) and 5 fail (500 < 500). An empty sample fails as well.
    return controls * 100 < sample.size() * control_percent_limit;
}

}  // namespace

// Cutting off the folders first keeps a dot in a folder name from counting: "v1.2/notes" has no
// extension. "a.tar.gz" gives ".gz", and a name ending in a dot gives none. The result is a view
// into the caller's name.
std::optional<std::string_view> extension(std::string_view name) {
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot);
}

std::optional<DocumentKind> kind_from_name(std::string_view name) {
    const auto found = extension(name);
    if (!found) return std::nullopt;
    for (const auto& row : extension_table) {
        if (lang::equal_ignoring_ascii_case(row.extension, *found)) return row.kind;
    }
    return std::nullopt;
}

std::optional<DecodedText> decode_text(std::string_view bytes) {
    for (const auto& row : byte_order_marks) {
        if (bytes.starts_with(row.bytes)) return DecodedText{decode_marked(row.mark, bytes.substr(row.bytes.size())), false};
    }
    // A zero byte is valid UTF-8, so such input is accepted here, ahead of the zero test below.
    // That is why the plain text and HTML readers look for zeros again in the decoded text.
    if (unicode::is_valid_utf8(bytes)) return DecodedText{std::string(bytes), false};
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    if (!mostly_text(bytes)) return std::nullopt;
    return DecodedText{text::decode_windows_1252(bytes), true};
}

ImportedText finish_text(std::string text, DocumentKind kind, bool fallback_used) {
    // The length is measured before any trimming, in UTF-16 units, so overlong white space is
    // reported as TooLong rather than Empty.
    if (sanitize::utf16_length(text) > max_import_units) {
        ImportedText record = import_failure(ImportOutcome::TooLong, kind);
        record.text_too_long = true;
        return record;
    }
    if (unicode::trim(text).empty()) return import_failure(ImportOutcome::Empty, kind);
    // `import_failure` also builds the successful record: it is given Ok, and the text is filled
    // in afterwards.
    ImportedText record = import_failure(ImportOutcome::Ok, kind);
    record.text = std::move(text);
    record.fallback_encoding = fallback_used;
    return record;
}

ImportedText read_plain_text(std::string_view bytes) {
    auto decoded = decode_text(bytes);
    if (!decoded || decoded->text.find('\0') != std::string::npos) {
        return import_failure(ImportOutcome::NotText, DocumentKind::Text);
    }
    return finish_text(std::move(decoded->text), DocumentKind::Text, decoded->fallback_used);
}

}  // namespace vellumary::extract
