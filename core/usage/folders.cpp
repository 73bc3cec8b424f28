/*
 * Creates a folder after its missing parents by calling itself on the parent path, until it meets
 * an existing folder, an empty path or a root that is its own parent.
 */
#include "core/usage/folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace vellumary::usage {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_folder_mode = 0700;

bool is_folder(const fs::path& path) {
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

}  // namespace

std::expected<void, IoError> create_folders(const fs::path& folder) {
    if (folder.empty() || is_folder(folder)) return {};
    const fs::path parent = folder.parent_path();
    if (parent != folder) {
        if (auto made = create_folders(parent); !made) return made;
    }
    if (::mkdir(folder.c_str(), private_folder_mode) == 0) return {};
    const int code = errno;
    // Another process may have made the folder since the check above, which counts as success; a
    // plain file of that name does not.
    if (code == EEXIST && is_folder(folder)) return {};
    return std::unexpected(IoError::from_errno(code));
}

}  // namespace vellumary::usage
