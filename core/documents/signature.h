// Recognising a file whose name gives no kind by its first bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace vellumary::signature {

// The reader that applies, or the outcome when none does.
enum class Sniffed : uint8_t {
    Pdf,
    Docx,
    Odt,
    PlainText,
    NotText,   // an archive of another kind, or bytes that are no text
    TooLarge,  // more than a text file may hold
};

[[nodiscard]] Sniffed sniff(std::string_view bytes);

}  // namespace vellumary::signature
