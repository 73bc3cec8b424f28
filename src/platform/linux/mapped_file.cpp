/*
 * Maps a whole file read-only into memory and ties the mapping to a move-only owner. Opening
 * reports each failed system call through errno, and the descriptor closes on return. Moves hand
 * over pointer and size together, so one object at a time unmaps the region.
 */
#include "src/platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace vellumary::platform {

std::expected<MappedFile, IoError> MappedFile::open(const std::filesystem::path& path) {
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) return std::unexpected(IoError::from_errno(errno));
    struct stat status{};
    if (::fstat(file.fd(), &status) != 0) return std::unexpected(IoError::from_errno(errno));
    const auto size = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file gets an error of its own.
    if (size == 0) return std::unexpected(IoError::other("empty file"));
    // The mapping outlives the descriptor.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (data == MAP_FAILED) return std::unexpected(IoError::from_errno(errno));
    return MappedFile(static_cast<const unsigned char*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // The old mapping must go before its pointer is overwritten; the self check keeps an
        // object from unmapping what it should keep.
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace vellumary::platform
