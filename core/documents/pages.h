// The pieces a document reaches the engine in: parts of a long text and scanned PDF pages.
#pragma once

#include <cstdint>
#include <string>

namespace vellumary {

// One part of a long text and the white space that followed it in the source.
struct DocumentPart {
    std::string text;
    std::string separator;

    friend bool operator==(const DocumentPart&, const DocumentPart&) = default;
};

struct ScannedPage {
    std::string image;  // PNG or JPEG bytes
    std::string text;   // the page's own short text
    uint64_t page = 0;
    bool jpeg = false;
};

}  // namespace vellumary
