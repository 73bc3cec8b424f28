// The pieces a document reaches the engine in: parts of a long text and scanned PDF pages.
#pragma once

#include "core/translate/chunker.h"

#include <cstdint>
#include <string>

namespace vellumary {

struct ScannedPage {
    std::string image;  // PNG or JPEG bytes
    std::string text;   // the page's own short text
    uint64_t page = 0;
    bool jpeg = false;
};

}  // namespace vellumary
