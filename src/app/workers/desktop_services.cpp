/*
 * Classifies a path with the POSIX stat calls and passes the autostart questions on to the
 * autostart service.
 */
#include "src/app/workers/desktop_services.h"

#include <sys/stat.h>

#include <cerrno>

namespace vellumary::app {

PathFacts examine_path(const std::filesystem::path& path) {
    struct stat followed {};
    if (::stat(path.c_str(), &followed) == 0) {
        if (S_ISDIR(followed.st_mode)) return {PathFacts::Kind::Folder, 0};
        return {PathFacts::Kind::File, static_cast<uint64_t>(followed.st_size)};
    }
    // Kept at once, because the lstat below may overwrite errno.
    const int reason = errno;
    // The target is missing or the chain loops while the name itself is a link.
    struct stat own {};
    // Other errors, such as a refused permission, stay Unknown. So does a name that does not
    // exist, since lstat fails on it too.
    const bool dead_end = reason == ENOENT || reason == ELOOP || reason == ENOTDIR;
    if (dead_end && ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return {PathFacts::Kind::Link, 0};
    return {};
}

bool autostart_enabled() { return autostart::read_run_value().has_value(); }

std::expected<void, AutostartError> set_autostart(bool enable, bool hidden) {
    return autostart::set_enabled(enable, hidden);
}

}  // namespace vellumary::app
