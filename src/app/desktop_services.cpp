/*
 * Answers questions about paths from file metadata and hands autostart requests on to the
 * autostart functions.
 */
#include "src/app/desktop_services.h"

#include <sys/stat.h>

namespace vellumary::app {

PathInfo path_kind(const std::filesystem::path& path) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return {};
    if (S_ISLNK(own.st_mode)) {
        struct stat followed {};
        const bool reached = ::stat(path.c_str(), &followed) == 0;
        // The size is that of the link's target; a link whose target cannot be reached gives its
        // own size and is still a Link.
        return {PathKind::Link, static_cast<uint64_t>(reached ? followed.st_size : own.st_size)};
    }
    const auto size = static_cast<uint64_t>(own.st_size);
    return {S_ISDIR(own.st_mode) ? PathKind::Folder : PathKind::File, size};
}

bool autostart_enabled() { return autostart::read_run_value().has_value(); }

std::expected<void, AutostartError> set_autostart(bool enable, bool hidden) {
    return autostart::set_enabled(enable, hidden);
}

}  // namespace vellumary::app
