/*
 * Decides from leading bytes which kind of document a buffer holds. Distinct signatures come
 * first: a PDF mark settles the matter, and a ZIP mark leads to a look inside the archive for the
 * parts that tell one office format from another. Size matters only to what carries neither mark,
 * so a large PDF or archive is never reported as too large.
 */
#include "core/documents/signature.h"

#include "core/documents/extract.h"
#include "core/documents/zip_archive.h"
#include "core/base/unicode.h"

#include <array>

namespace vellumary::signature {

namespace {

constexpr std::string_view pdf_magic = "%PDF-";
constexpr std::string_view zip_magic = "PK\x03\x04";
constexpr std::string_view odt_mimetype = "application/vnd.oasis.opendocument.text";
// One byte more than the 39 of odt_mimetype, so a longer type such as one ending in
// "text-template" yields "text-" at the cut and fails the comparison, while a single trailing line
// break can still be trimmed.
constexpr std::size_t mimetype_read = 40;

// A large text in one of these counts as too large rather than as not text.
constexpr std::array<std::string_view, 3> wide_text_marks{
    "\xFF\xFE",
    "\xFE\xFF",
    std::string_view("\x00\x00\xFE\xFF", 4),
};

[[nodiscard]] std::string read_start(ZipEntry& entry, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t filled = 0;
    // A read may return less than asked, so it repeats until the limit, the end or an error; an
    // error keeps the bytes gathered so far.
    while (filled < limit) {
        const auto count = entry.read(std::span<char>(bytes.data() + filled, limit - filled));
        if (!count || *count == 0) break;
        filled += *count;
    }
    bytes.resize(filled);
    return bytes;
}

[[nodiscard]] bool is_odt(const ZipArchive& archive) {
    if (!archive.has_entry(extract::odt_part)) return false;
    auto entry = archive.open_entry("mimetype");
    if (!entry) return false;
    const std::string start = read_start(*entry, mimetype_read);
    return unicode::is_valid_utf8(start) && unicode::trim_end(start) == odt_mimetype;
}

[[nodiscard]] Sniffed sniff_archive(std::string_view bytes) {
    const auto archive = ZipArchive::open(bytes);
    if (!archive) return Sniffed::NotText;
    if (archive->has_entry(extract::docx_part)) return Sniffed::Docx;
    return is_odt(*archive) ? Sniffed::Odt : Sniffed::NotText;
}

[[nodiscard]] Sniffed sniff_large(std::string_view bytes) {
    // The marks go before the NUL search because UTF-16 and UTF-32 text is normally full of NUL
    // bytes. Little-endian UTF-32 starts with FF FE too, so the first mark covers it.
    for (const auto mark : wide_text_marks) {
        if (bytes.starts_with(mark)) return Sniffed::TooLarge;
    }
    const bool nul = bytes.substr(0, extract::control_sample).find('\0') != std::string_view::npos;
    return nul ? Sniffed::NotText : Sniffed::TooLarge;
}

}  // namespace

Sniffed sniff(std::string_view bytes) {
    if (bytes.starts_with(pdf_magic)) return Sniffed::Pdf;
    if (bytes.starts_with(zip_magic)) return sniff_archive(bytes);
    if (bytes.size() > extract::text_size_limit) return sniff_large(bytes);
    return Sniffed::PlainText;
}

}  // namespace vellumary::signature
