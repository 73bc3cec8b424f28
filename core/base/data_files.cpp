/*
 * Tidies a data folder using two tools: a parser that recognises temporaries by file name, and an
 * lstat check that limits changes to the user's own regular files. The sweep deletes a match only
 * when the caller's callback disowns the process id found in the name; the permission pass needs
 * no callback.
 */
#include "core/base/data_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

namespace vellumary::data_files {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_mode = 0600;

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A regular file of this user, not reached through a link.
std::optional<struct stat> own_regular_file(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    return status;
}

}  // namespace

std::optional<int> temporary_owner(std::string_view file_name, std::string_view name) {
    constexpr std::string_view tail = ".tmp";
    if (!file_name.starts_with(name) || !file_name.ends_with(tail)) return std::nullopt;
    // With name "a.json", the file "a.json.812.3.tmp" leaves ".812.3" here, which yields owner
    // 812.
    std::string_view middle = file_name.substr(name.size(), file_name.size() - name.size() - tail.size());
    // ".{pid}.{sequence}"
    if (!middle.starts_with('.')) return std::nullopt;
    middle.remove_prefix(1);
    const auto dot = middle.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view pid = middle.substr(0, dot);
    // The sequence must be digits to the end, so a further dot as in ".812.3.4" is refused.
    if (!all_digits(pid) || !all_digits(middle.substr(dot + 1))) return std::nullopt;
    int owner = 0;
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), owner);
    // A run of digits too long for an int fails here rather than wrapping to another process's id.
    if (parsed.ec != std::errc{} || owner <= 0) return std::nullopt;
    return owner;
}

void remove_stale_temporaries(const fs::path& folder, const StillWriting& still_writing) {
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty loop, not an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string file_name = entry.path().filename().string();
        for (const std::string_view name : replaced_files) {
            const auto owner = temporary_owner(file_name, name);
            if (!owner) continue;
            if (own_regular_file(entry.path()) && !still_writing(*owner)) ::unlink(entry.path().c_str());
            break;
        }
    }
}

void make_private(const fs::path& folder) {
    const auto tighten = [&](std::string_view name) {
        const fs::path path = folder / name;
        const auto status = own_regular_file(path);
        // Mode 0644 leaves 044 under the mask and becomes 0600; 0600 or 0400 leaves zero and stays
        // as it is.
        if (status && (status->st_mode & 077) != 0) ::chmod(path.c_str(), private_mode);
    };
    for (const std::string_view name : replaced_files) tighten(name);
    tighten(paths::instance_lock_file);
}

}  // namespace vellumary::data_files
