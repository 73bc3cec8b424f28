// A whole file mapped read-only into memory: its pages are read from the disk when first touched
// and may be dropped again by the system, so a large file costs only the parts in use.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>

#include "core/base/files.h"

namespace vellumary::platform {

class MappedFile {
public:
    [[nodiscard]] static std::expected<MappedFile, IoError> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Stays valid as long as this object, wherever it is moved to.
    [[nodiscard]] std::span<const unsigned char> bytes() const { return {data_, size_}; }

private:
    MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    void unmap();

    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vellumary::platform
