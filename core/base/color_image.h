// A picture as the clipboard and the window's input hand it around: premultiplied 8-bit RGBA,
// four bytes per pixel, row by row. Shared read-only once made.
#pragma once

#include <cstdint>
#include <vector>

namespace vellumary {

struct ColorImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

}  // namespace vellumary
