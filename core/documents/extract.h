// The kinds of importable documents and the choice of a kind by file name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumary {

enum class DocumentKind : uint8_t { Text = 0, Html = 1, Docx = 2, Odt = 3, Pdf = 4 };

struct KindExtension {
    std::string_view extension;  // with its dot, lower case
    DocumentKind kind;
};

// The 11 extensions in table order.
inline constexpr std::array<KindExtension, 11> kind_extensions{{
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

}  // namespace vellumary

namespace vellumary::extract {

// The kind of the name's extension (from its last dot, not a leading one), compared with ASCII
// letters folded; none without an extension or for one not in the table.
[[nodiscard]] std::optional<DocumentKind> kind_from_name(std::string_view file_name);

}  // namespace vellumary::extract
