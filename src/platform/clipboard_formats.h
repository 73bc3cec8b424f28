// The clipboard's data formats, without the system: file lists and pixel conversion.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "src/platform/clipboard.h"
#include "src/platform/png_image.h"

namespace vellumary::clipboard {

// "text/uri-list": one URI per line (CR LF or LF), "#" lines are comments. nullopt when any entry
// is not a local file URI.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> parse_uri_list(std::string_view text);

// "x-special/gnome-copied-files": a first line "copy" or "cut", then a URI per line.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> parse_copied_files(std::string_view text);

// "file:///a%20b" → "/a b"; nullopt for another scheme, a remote host or a bad escape.
[[nodiscard]] std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri);

// Premultiplies alpha for display.
[[nodiscard]] ColorImage to_color_image(const png::RgbaImage& image);

}  // namespace vellumary::clipboard
