// Small desktop services that the application's workers call instead of the system.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "src/services/autostart/autostart.h"

namespace vellumary::app {

// What the metadata of an offered path says, links followed.
struct PathFacts {
    enum class Kind : uint8_t {
        File,     // anything that is not a folder, with its length
        Folder,
        Link,     // a symbolic link that leads nowhere (dangling or looping)
        Unknown,  // nothing could be read
    };
    Kind kind = Kind::Unknown;
    uint64_t length = 0;  // File only

    friend bool operator==(const PathFacts&, const PathFacts&) = default;
};

// The facts of the file a path names: a link to a file is that file, so only a link that cannot
// be followed is reported as a link.
[[nodiscard]] PathFacts examine_path(const std::filesystem::path& path);

// True when an autostart entry exists, whatever it holds.
[[nodiscard]] bool autostart_enabled();

// Writes or deletes the entry for the running program; failures are logged by the callee.
[[nodiscard]] std::expected<void, AutostartError> set_autostart(bool enable, bool hidden);

}  // namespace vellumary::app
