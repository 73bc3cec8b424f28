/*
 * Reads an imported document into memory under a size limit and passes the bytes to the reader of
 * its format. The name's extension picks both the limit and the reader; with no known extension
 * the larger limit applies and the first bytes decide. Both public overloads take the same path:
 * bounded read, failure check, then dispatch. They differ in who supplies the bytes, a caller's
 * source or a descriptor that is closed before parsing starts.
 */
#include "core/documents/extract.h"
#include "core/documents/signature.h"
#include "core/translate/lang.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vellumary::extract {

namespace {

// Plain text from a file of one of these formats is marked, since its keys would be translated too.
constexpr std::array<std::string_view, 12> structured_data_extensions{
    "csv", "tsv", "ini", "xml", "yml", "json", "resx", "toml", "yaml", "jsonl", "ndjson", "properties",
};

// Borrows the descriptor and does not close it, so the handle must stay open as long as this
// object is read.
class DescriptorSource : public ByteSource {
public:
    explicit DescriptorSource(int fd) : fd_(fd) {}

    [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
        const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        if (count < 0) return std::unexpected(IoError::from_errno(errno));
        return static_cast<std::size_t>(count);
    }

    [[nodiscard]] std::optional<uint64_t> size_hint() const override {
        struct stat metadata {};
        // Only a regular file's size tells how many bytes will follow; for a pipe or a device
        // there is no hint, and the buffer grows as it is filled.
        if (::fstat(fd_, &metadata) != 0 || !S_ISREG(metadata.st_mode)) return std::nullopt;
        return static_cast<uint64_t>(metadata.st_size);
    }

private:
    int fd_;
};

// When `failure` is set, `bytes` may hold the part read so far, which the callers drop.
struct ReadResult {
    std::string bytes;
    std::optional<ImportOutcome> failure;
};

// The whole input in pieces, stopping before a piece would pass the limit.
[[nodiscard]] ReadResult read_limited(ByteSource& file, uint64_t limit) {
    ReadResult result;
    // A buffer grown by doubling would hold up to twice the limit, and both its old and new
    // blocks while it moves: one of the right size keeps the input at the limit and a piece.
    if (const auto hint = file.size_hint()) result.bytes.reserve(static_cast<std::size_t>(std::min(*hint, limit)));
    std::string piece(read_piece, '\0');
    for (;;) {
        const auto count = file.read(piece);
        // An interrupted read is simply tried again. A broken pipe counts as the end of the input,
        // so the bytes gathered before it are kept and no failure is set.
        if (!count && count.error().code == EINTR) continue;
        if (!count && count.error().code == EPIPE) break;
        if (!count) {
            result.failure = ImportOutcome::Unreadable;
            break;
        }
        if (*count == 0) break;
        // Tested before the append, so the result never exceeds the limit, while an input of
        // exactly the limit passes. For text, 25 full pieces make 2,048,000 bytes; another 49,152
        // reach 2,097,152 and are accepted, one more gives TooLong.
        if (result.bytes.size() + *count > limit) {
            result.failure = ImportOutcome::TooLong;
            break;
        }
        result.bytes.append(piece.data(), *count);
    }
    return result;
}

[[nodiscard]] bool names_structured_data(std::string_view name) {
    const auto found = extension(name);
    if (!found) return false;
    // The list holds bare names, so the dot is cut off; `extension` gives a result only when a
    // character follows the dot, so something is left to compare. "data.JSON" matches "json".
    const std::string_view bare = found->substr(1);
    for (const auto known : structured_data_extensions) {
        if (lang::equal_ignoring_ascii_case(known, bare)) return true;
    }
    return false;
}

[[nodiscard]] ImportedText read_sniffed(std::string_view bytes, PdfReader& pdf) {
    switch (signature::sniff(bytes)) {
        case signature::Sniffed::Pdf: return pdf.read(bytes);
        case signature::Sniffed::Docx: return read_office_text(bytes, DocumentKind::Docx, docx_part);
        case signature::Sniffed::Odt: return read_office_text(bytes, DocumentKind::Odt, odt_part);
        case signature::Sniffed::PlainText: return read_plain_text(bytes);
        case signature::Sniffed::NotText: return import_failure(ImportOutcome::NotText, DocumentKind::Text);
        case signature::Sniffed::TooLarge: return import_failure(ImportOutcome::TooLong, DocumentKind::Text);
    }
    return import_failure(ImportOutcome::NotText, DocumentKind::Text);
}

// A known extension decides alone: PDF bytes under a name ending in ".txt" go to the plain text
// reader and are not sniffed.
[[nodiscard]] ImportedText read_kind(std::string_view bytes, std::optional<DocumentKind> kind, PdfReader& pdf) {
    if (!kind) return read_sniffed(bytes, pdf);
    switch (*kind) {
        case DocumentKind::Text: return read_plain_text(bytes);
        case DocumentKind::Html: return read_html(bytes);
        case DocumentKind::Docx: return read_office_text(bytes, DocumentKind::Docx, docx_part);
        case DocumentKind::Odt: return read_office_text(bytes, DocumentKind::Odt, odt_part);
        case DocumentKind::Pdf: return pdf.read(bytes);
    }
    return read_sniffed(bytes, pdf);
}

// An absent kind compares unequal to both text kinds and so gets the larger limit, since sniffing
// may still find a PDF or an office file.
[[nodiscard]] uint64_t size_limit(std::optional<DocumentKind> kind) {
    const bool text = kind == DocumentKind::Text || kind == DocumentKind::Html;
    return text ? text_size_limit : binary_size_limit;
}

[[nodiscard]] ImportedText read_bytes(std::string_view bytes, std::string_view name, std::optional<DocumentKind> kind,
                                      PdfReader& pdf) {
    if (bytes.empty()) return import_failure(ImportOutcome::Empty, kind.value_or(DocumentKind::Text));
    ImportedText record = read_kind(bytes, kind, pdf);
    // The structured formats have no row in `extension_table`, so a ".json" file arrives here by
    // sniffing and is marked only once it was read as plain text.
    if (record.kind == DocumentKind::Text && record.outcome == ImportOutcome::Ok) {
        record.structured_data = names_structured_data(name);
    }
    return record;
}

}  // namespace

ImportedText read_document(ByteSource& file, std::string_view name, PdfReader& pdf) {
    const auto kind = kind_from_name(name);
    ReadResult input = read_limited(file, size_limit(kind));
    if (input.failure) return import_failure(*input.failure, kind.value_or(DocumentKind::Text));
    return read_bytes(input.bytes, name, kind, pdf);
}

ImportedText read_document(FileHandle file, std::string_view name, PdfReader& pdf) {
    const auto kind = kind_from_name(name);
    ReadResult input;
    {
        // The source is used only inside this block, ahead of the close that would leave its
        // descriptor stale. The result of closing is dropped because the bytes are already in
        // memory.
        DescriptorSource source(file.fd());
        input = read_limited(source, size_limit(kind));
        (void)file.close();
    }
    if (input.failure) return import_failure(*input.failure, kind.value_or(DocumentKind::Text));
    return read_bytes(input.bytes, name, kind, pdf);
}

}  // namespace vellumary::extract
