// The pieces of the DOCX and ODT reader: a byte budget over one archive entry and the growing
// text with its count of UTF-16 units. The walk itself is extract::read_office_text.
#pragma once

#include "core/documents/imported_text.h"
#include "core/documents/zip_archive.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vellumary {

// Reads an entry while its budget lasts; one byte beyond the budget fails the read, so an entry
// of exactly the budget is read whole and a larger one never is.
class CappedReader {
public:
    CappedReader(ZipEntry& entry, uint64_t budget) : entry_(entry), remaining_(budget) {}

    [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<char> buffer);

private:
    ZipEntry& entry_;
    uint64_t remaining_;
};

// Each push reports whether the text is still within its limit of units.
class OfficeText {
public:
    explicit OfficeText(uint64_t limit = max_import_units) : limit_(limit) {}

    [[nodiscard]] bool push_char(char32_t c);
    // At most the limit's number of spaces, so a huge count cannot make a huge text.
    [[nodiscard]] bool push_spaces(uint64_t count);
    [[nodiscard]] bool push_text(std::string_view utf8);
    // The text without Unicode white space at either end.
    [[nodiscard]] std::string finish() &&;

    [[nodiscard]] uint64_t units() const { return units_; }

private:
    [[nodiscard]] bool within() const { return units_ <= limit_; }

    std::string text_;
    uint64_t units_ = 0;
    uint64_t limit_;
};

}  // namespace vellumary
