// A read-only ZIP archive over bytes held in memory, and one of its entries read as a stream.
// Entries are found by their exact name only; nothing is ever written to disk.
#pragma once

#include "core/base/files.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

struct zip;
struct zip_file;

namespace vellumary {

class ZipEntry {
public:
    // 0 at the end of the entry; a damaged or undecodable entry is an error.
    [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<char> buffer);

private:
    friend class ZipArchive;
    struct Close {
        void operator()(zip_file* file) const;
    };
    explicit ZipEntry(zip_file* file) : file_(file) {}
    std::unique_ptr<zip_file, Close> file_;
};

class ZipArchive {
public:
    // Borrows the bytes, which must outlive the archive; none when they are not an archive.
    [[nodiscard]] static std::optional<ZipArchive> open(std::string_view bytes);

    [[nodiscard]] bool has_entry(std::string_view name) const;
    // None when the entry is missing or cannot be opened (encrypted, an unknown method).
    [[nodiscard]] std::optional<ZipEntry> open_entry(std::string_view name) const;

private:
    struct Close {
        void operator()(zip* archive) const;
    };
    explicit ZipArchive(zip* archive) : archive_(archive) {}
    [[nodiscard]] std::optional<uint64_t> locate(std::string_view name) const;
    std::unique_ptr<zip, Close> archive_;
};

}  // namespace vellumary
