/*
 * Writes archives with libzip into a temporary folder and returns their bytes. The DOCX and ODT
 * builders wrap the caller's markup in a fixed head and tail and hand the parts to the archive
 * builder. The markup goes in unescaped, so the caller has to escape it.
 */
#include "support/document_bytes.h"

#include "support/temp_dir.h"

#include <zip.h>

#include <stdexcept>

namespace vellumary::test {

std::string zip_bytes(const std::vector<ArchiveMember>& members) {
    const TempDir folder;
    const auto path = folder / "archive.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto& member : members) {
        // The source only points at the content, and libzip reads it in `zip_close`, so `members`
        // must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
        if (source == nullptr || zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // A source that was not added still belongs to the caller; freeing null does nothing.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(archive) != 0) {
        // A failed close leaves the archive open, so it still has to be released.
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
    return read_file(path);
}

std::string docx_with_body(std::string_view body) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>";
    xml.append(body);
    xml.append("</w:body></w:document>");
    return zip_bytes({{"word/document.xml", xml}});
}

std::string odt_with_text(std::string_view text) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>";
    xml.append(text);
    xml.append("</office:text></office:body></office:document-content>");
    // The mimetype goes first, where ODF expects it.
    return zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", xml}});
}

}  // namespace vellumary::test
