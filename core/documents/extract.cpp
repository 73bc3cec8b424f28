#include "core/documents/extract.h"

#include <algorithm>

namespace vellumary::extract {

namespace {

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folded(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

}  // namespace

std::optional<DocumentKind> kind_from_name(std::string_view file_name) {
    const size_t separator = file_name.find_last_of("/\\");
    if (separator != std::string_view::npos) file_name.remove_prefix(separator + 1);
    const size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = file_name.substr(dot);
    for (const KindExtension& row : kind_extensions) {
        if (equal_folded(row.extension, extension)) return row.kind;
    }
    return std::nullopt;
}

}  // namespace vellumary::extract
