/*
 * Turns clipboard bytes into paths and display pixels without touching the system. Both list
 * parsers split the text with lines_of, drop the lines that are not entries and pass the rest to
 * paths_of, which decodes each through file_uri_to_path. The image conversion stands apart from
 * them.
 */
#include "src/platform/clipboard_formats.h"

#include <string>

namespace vellumary::clipboard {

namespace {

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The views point into `text`, which must outlive them. Blank lines are kept, but a final line
// feed adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// One bad entry rejects the whole list, while no entries at all give an empty list, not nullopt.
std::optional<std::vector<std::filesystem::path>> paths_of(const std::vector<std::string_view>& uris) {
    std::vector<std::filesystem::path> paths;
    for (const auto uri : uris) {
        auto path = file_uri_to_path(uri);
        if (!path) return std::nullopt;
        paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace

std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    // The host part must be empty or name this machine.
    if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        // Both digits must be there: a text ending in "%4" is refused.
        if (i + 2 >= rest.size()) return std::nullopt;
        const auto high = hex_value(rest[i + 1]);
        const auto low = hex_value(rest[i + 2]);
        // "%00" is refused too, since a zero byte would cut the path short in system calls.
        if (!high || !low || (*high == 0 && *low == 0)) return std::nullopt;
        path.push_back(static_cast<char>(*high * 16 + *low));
        i += 2;
    }
    return std::filesystem::path(path);
}

std::optional<std::vector<std::filesystem::path>> parse_uri_list(std::string_view text) {
    std::vector<std::string_view> uris;
    for (const auto line : lines_of(text)) {
        if (line.empty() || line.starts_with('#')) continue;
        uris.push_back(line);
    }
    return paths_of(uris);
}

std::optional<std::vector<std::filesystem::path>> parse_copied_files(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.empty() || (lines.front() != "copy" && lines.front() != "cut")) return std::nullopt;
    lines.erase(lines.begin());
    std::erase_if(lines, [](std::string_view line) { return line.empty(); });
    return paths_of(lines);
}

ColorImage to_color_image(const png::RgbaImage& image) {
    ColorImage result{image.width, image.height, image.rgba};
    for (std::size_t i = 0; i + 3 < result.rgba.size(); i += 4) {
        const unsigned alpha = result.rgba[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding 127 rounds to the nearest value: 3 at alpha 128 gives 511 / 255 = 2, where
            // plain division gives 1. The largest case, 255 at alpha 255, stays 255.
            result.rgba[i + c] = static_cast<uint8_t>((result.rgba[i + c] * alpha + 127) / 255);
        }
    }
    return result;
}

}  // namespace vellumary::clipboard
