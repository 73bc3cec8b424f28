/*
 * Mounts a size-limited tmpfs and uses it up with one filler file, which `free_space` deletes to
 * give the room back. `fill` believes neither the filler nor the size option alone: it proves the
 * lack of space with a second file.
 */
#include "support/small_tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace vellumary::test {

namespace {

// Writes until the file system refuses for want of space.
bool write_until_full(int fd, std::size_t piece) {
    const std::array<char, 4096> zeros{};
    for (;;) {
        const ssize_t written = ::write(fd, zeros.data(), piece);
        // Only ENOSPC counts as full; a short write is no error, and the loop goes on until a
        // write fails.
        if (written < 0) return errno == ENOSPC;
        if (written == 0) return false;
    }
}

}  // namespace

SmallTmpfs::SmallTmpfs(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Whole pages first, then single bytes for what a page left.
    const bool full = write_until_full(fd, 4096) && write_until_full(fd, 1);
    ::close(fd);
    if (!full) return false;
    // The filler's last page may be full while a new file could still get one, so the probe needs
    // a page of its own.
    const std::filesystem::path probe = folder_ / ".probe";
    const int probe_fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (probe_fd < 0) return false;
    const bool refused = ::write(probe_fd, "x", 1) < 0 && errno == ENOSPC;
    ::close(probe_fd);
    ::unlink(probe.c_str());
    return refused;
}

void SmallTmpfs::free_space() { ::unlink(filler().c_str()); }

}  // namespace vellumary::test
