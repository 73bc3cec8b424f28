// The start's care of the data files: the temporaries a replacement left when its process was
// killed before the rename, and files that other users could read.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/paths.h"

namespace vellumary::data_files {

// The data files the program replaces whole (a temporary beside each, then a rename).
inline constexpr std::array<std::string_view, 5> replaced_files{
    paths::settings_file, paths::history_file, paths::usage_file, paths::listed_prices_file,
    paths::instance_action_file};

// The process id in "{name}.{pid}.{sequence}.tmp" when `file_name` is exactly that for `name`.
[[nodiscard]] std::optional<int> temporary_owner(std::string_view file_name, std::string_view name);

// Whether the process is still writing its temporaries (it runs and is this program).
using StillWriting = std::function<bool(int pid)>;

// Removes the temporaries of the replaced files from the folder, but only regular files of this
// user (never a link) whose process `still_writing` does not claim.
void remove_stale_temporaries(const std::filesystem::path& folder, const StillWriting& still_writing);

// Sets 0600 on each of the folder's data files (the replaced files and the lock) that this user
// owns and that grants others more; links are left alone.
void make_private(const std::filesystem::path& folder);

}  // namespace vellumary::data_files
