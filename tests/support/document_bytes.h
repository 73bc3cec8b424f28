// Test documents: the fixtures made by real programs, and small archives built on the spot for
// the rules of the office reader.
#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::test {

struct ArchiveMember {
    std::string name;
    std::string content;
};

// A ZIP archive of the members in order, deflated.
[[nodiscard]] std::string zip_bytes(const std::vector<ArchiveMember>& members);

// A DOCX holding only its main part, whose body is `body` inside the usual namespaces.
[[nodiscard]] std::string docx_with_body(std::string_view body);
// An ODT holding its mimetype and content part, whose text is `text` inside office:text.
[[nodiscard]] std::string odt_with_text(std::string_view text);

#ifdef VELLUMARY_SOURCE_DIR
[[nodiscard]] inline std::string document_fixture(std::string_view name) {
    return read_file(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/core/documents/fixtures" / std::string(name));
}

[[nodiscard]] inline std::string pdf_fixture(std::string_view name) {
    return read_file(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/src/services/pdf/fixtures" / std::string(name));
}
#endif

}  // namespace vellumary::test
