// Small desktop services that the application's workers call instead of the system.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "src/autostart/autostart.h"

namespace vellumary::app {

enum class PathKind : uint8_t { File, Folder, Link, Failure };

struct PathInfo {
    PathKind kind = PathKind::Failure;
    uint64_t size = 0;  // not for Failure
};

// A symbolic link counts as a link (whatever it points at), a folder as a folder, anything else
// as a file; a path whose metadata cannot be read is a failure.
[[nodiscard]] PathInfo path_kind(const std::filesystem::path& path);

// True when an autostart entry exists, whatever it holds.
[[nodiscard]] bool autostart_enabled();

// Writes or deletes the entry for the running program; failures are logged by the callee.
[[nodiscard]] std::expected<void, AutostartError> set_autostart(bool enable, bool hidden);

}  // namespace vellumary::app
