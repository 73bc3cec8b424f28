// Readers of imported documents: the text decoder, the HTML reader, the office reader (over raw
// archives and over XML parts wrapped in a stored archive) and the signature sniffing.
#include "core/documents/extract.h"
#include "core/documents/signature.h"
#include "core/base/unicode.h"
#include "fuzz/targets.h"

#include <zip.h>

#include <string>

namespace vellumary::fuzz {

namespace {

// Far below the real caps, which only make the fuzzer slower.
constexpr extract::OfficeLimits fuzz_limits{.part_bytes = 1'000'000, .units = 100'000};

// The XML as the one member of a stored archive built in memory; empty when libzip refuses.
std::string stored_archive(std::string_view member, std::string_view xml) {
    // The error object only has to satisfy the create call. It is released at once, since a null
    // source is all that is looked at.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (buffer == nullptr) return {};
    // Closing or discarding the archive drops its reference to the source. This extra one keeps
    // the buffer alive so that the finished bytes can be read back below.
    zip_source_keep(buffer);
    std::string bytes;
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (archive != nullptr) {
        // The last argument 0 leaves ownership of the XML with the caller. libzip reads it only at
        // zip_close, so the view must stay valid until then.
        zip_source_t* content = zip_source_buffer(archive, xml.data(), xml.size(), 0);
        const std::string name(member);
        const zip_int64_t index = content == nullptr ? -1 : zip_file_add(archive, name.c_str(), content, 0);
        // A successful zip_file_add takes over the content source; after a failed one it is still
        // ours to free. When the source was never created this frees null, which libzip ignores.
        if (index < 0) zip_source_free(content);
        // Stored rather than deflated, so the XML stands in the archive byte for byte.
        if (index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        // zip_close frees the archive only when it succeeds. After a failed add it is not called
        // at all, and in both failing cases zip_discard has to free the handle.
        if (index < 0 || zip_close(archive) != 0) zip_discard(archive);
    }
    zip_stat_t stat;
    if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 && zip_source_open(buffer) == 0) {
        bytes.resize(stat.size);
        // A failed read returns -1, which becomes an empty string below, and the caller takes that
        // as no archive.
        const zip_int64_t read = zip_source_read(buffer, bytes.data(), bytes.size());
        bytes.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

// What holds for a record of each reader in these bodies. The conditions written with || are
// implications: text may be present only with Ok, and Ok demands text that is more than white
// space.
void check_record(const ImportedText& record) {
    require(record.outcome == ImportOutcome::Ok || record.text.empty(), "text beside a failure");
    require(record.outcome != ImportOutcome::Ok || !unicode::trim(record.text).empty(), "blank text passed as text");
    require(unicode::is_valid_utf8(record.text), "text is not UTF-8");
    require(!record.page_count && record.page_texts.empty() && record.scanned_pages.empty(), "PDF data outside a PDF");
}

// Adds the office rules to check_record. Arbitrary bytes may well end as Empty or Unreadable, but
// TooLong counts only when the record also sets text_too_long, and any other outcome aborts.
void check_office(const ImportedText& record) {
    check_record(record);
    const auto outcome = record.outcome;
    require(outcome == ImportOutcome::Ok || outcome == ImportOutcome::Empty || outcome == ImportOutcome::Unreadable ||
                (outcome == ImportOutcome::TooLong && record.text_too_long),
            "office outcome out of its set");
    require(!record.fallback_encoding, "office text marked as windows-1252");
}

}  // namespace

void decode_text(Bytes bytes) {
    const std::string_view input = text_of(bytes);
    const auto decoded = extract::decode_text(input);
    if (decoded) {
        require(unicode::is_valid_utf8(decoded->text), "decoded text is not UTF-8");
        // The fallback is allowed only for input that is not UTF-8. The single byte E9 may use it,
        // while the pair C3 A9 is valid UTF-8 and must not.
        require(!decoded->fallback_used || !unicode::is_valid_utf8(input), "valid UTF-8 read as windows-1252");
    }
    const auto record = extract::read_plain_text(input);
    check_record(record);
    require(record.outcome != ImportOutcome::Ok || record.text.find('\0') == std::string::npos, "text holds NUL");
}

void html_reader(Bytes bytes) {
    const auto record = extract::read_html(text_of(bytes));
    check_record(record);
    require(record.kind == DocumentKind::Html, "HTML record of another kind");
    // Three line feeds in a row make two blank lines, so one blank line between paragraphs is the
    // most that passes.
    require(record.text.find("\n\n\n") == std::string::npos, "two blank lines in a row");
    require(!record.text.starts_with('\n') && !record.text.ends_with('\n'), "blank line at an end");
}

// The first byte chooses DOCX or ODT; the rest is the archive.
void office_archive(Bytes bytes) {
    if (bytes.empty()) return;
    // Only the lowest bit counts: a first byte of '0' (0x30) gives DOCX and '1' (0x31) gives ODT.
    // A one-byte input leaves an empty archive, which the reader must also survive.
    const bool odt = (bytes[0] & 1) != 0;
    const std::string_view archive = text_of(bytes.subspan(1));
    check_office(odt ? extract::read_office_text(archive, DocumentKind::Odt, extract::odt_part, fuzz_limits)
                     : extract::read_office_text(archive, DocumentKind::Docx, extract::docx_part, fuzz_limits));
}

// The first byte chooses DOCX or ODT; the rest is the XML of the main part.
void office_xml(Bytes bytes) {
    if (bytes.empty()) return;
    const bool odt = (bytes[0] & 1) != 0;
    const auto part = odt ? extract::odt_part : extract::docx_part;
    // The member gets the same name that the reader is asked for below, so the input reaches the
    // XML reading instead of failing on the archive's structure.
    const std::string archive = stored_archive(part, text_of(bytes.subspan(1)));
    if (archive.empty()) return;
    check_office(extract::read_office_text(archive, odt ? DocumentKind::Odt : DocumentKind::Docx, part, fuzz_limits));
}

void document_sniff(Bytes bytes) {
    const std::string_view input = text_of(bytes);
    const auto sniffed = signature::sniff(input);
    // Comparing the two truths checks both directions: a PDF verdict needs the signature, and the
    // signature at the very start must give that verdict.
    require((sniffed == signature::Sniffed::Pdf) == input.starts_with("%PDF-"), "PDF signature misread");
    const bool archive = sniffed == signature::Sniffed::Docx || sniffed == signature::Sniffed::Odt;
    // This holds one way only, because a ZIP archive may be neither DOCX nor ODT.
    require(!archive || input.starts_with("PK\x03\x04"), "archive without its signature");
}

}  // namespace vellumary::fuzz
