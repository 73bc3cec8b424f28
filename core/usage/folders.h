// Creates the folder of a usage file with its missing parents, each private to the user.
#pragma once

#include <expected>
#include <filesystem>

#include "core/base/files.h"

namespace vellumary::usage {

// An existing folder is left as it is; an empty path is nothing to create.
[[nodiscard]] std::expected<void, IoError> create_folders(const std::filesystem::path& folder);

}  // namespace vellumary::usage
