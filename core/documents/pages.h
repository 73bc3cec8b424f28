// The pieces a document reaches the engine in: parts of a long text and scanned PDF pages.
#pragma once

#include "core/translate/chunker.h"

#include <cstdint>
#include <string>

namespace vellumary {

// The encoding of a scanned page's image; the byte values are those of the extraction report.
enum class ScanFormat : uint8_t { Png = 0, Jpeg = 1 };

// One scanned PDF page delivered as an image.
struct ScannedPage {
    uint64_t index = 0;  // 0-based position in the document's page order
    ScanFormat format = ScanFormat::Png;
    std::string image;  // PNG or JPEG bytes, beginning with the format's signature
    std::string text;   // the page's own short text, possibly empty

    friend bool operator==(const ScannedPage&, const ScannedPage&) = default;
};

}  // namespace vellumary
