/*
 * Derives the per-user folders from environment variables that are read on each call, and passes a
 * missing location along as nullopt. The data folder is the product's name below the roaming
 * folder, and the file lookups build on it. Apart from create_data_folder, which makes the folder
 * and narrows its mode, the functions only compute paths or look at what exists.
 */
#include "core/base/paths.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <system_error>

namespace vellumary::paths {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    // A relative value counts as unset, so no folder ever depends on the current directory.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<fs::path> xdg_folder(const char* variable, const char* below_home) {
    if (auto folder = absolute_from_environment(variable)) return folder;
    if (auto home = profile_folder()) return *home / below_home;
    return std::nullopt;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<fs::path> profile_folder() { return absolute_from_environment("HOME"); }

std::optional<fs::path> roaming_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> local_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

bool is_windows_absolute(std::string_view path) {
    // "C:\x" passes, while "C:x" does not: without the separator it is relative to the drive's
    // current folder.
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
    // UNC (\\server\share), device (\\.\) and verbatim (\\?\) prefixes all start with two separators.
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::optional<fs::path> product_folder(std::optional<fs::path> base) {
    // Callers may pass a base of their own, so it is checked here too.
    if (!base || !base->is_absolute()) return std::nullopt;
    return *base / product_folder_name;
}

std::optional<fs::path> data_folder() { return product_folder(roaming_folder()); }

std::optional<fs::path> data_file(std::string_view name) {
    auto folder = data_folder();
    if (!folder) return std::nullopt;
    return *folder / name;
}

std::optional<fs::path> existing_file(std::optional<fs::path> folder, std::string_view name) {
    if (!folder) return std::nullopt;
    fs::path candidate = *folder / name;
    std::error_code error;
    const auto status = fs::status(candidate, error);
    // The status follows links, so a dangling link counts as missing. A directory of the same name
    // is refused as well.
    if (error || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
    return candidate;
}

std::optional<fs::path> former_data_folder() {
    constexpr std::array names = {former_settings_file, former_history_file, former_usage_file,
                                  former_secrets_file};
    // The former major version used the same folder.
    const auto candidate = data_folder();
    if (!candidate) return std::nullopt;
    for (auto name : names) {
        // One file is enough: a folder holding just the former usage file still counts.
        if (existing_file(candidate, name)) return candidate;
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> create_data_folder() {
    const auto folder = data_folder();
    if (!folder) return std::unexpected(std::string(no_location_reason));
    // Built up front because both failure exits below return this same text.
    const auto expected_folder = "Expected folder:\n" + folder->string();
    std::error_code error;
    fs::create_directories(*folder, error);
    // create_directories reports no error for a folder that already exists, so the result is
    // confirmed separately.
    if (error || !fs::is_directory(*folder, error)) return std::unexpected(expected_folder);
    // Keep the folder private even when an earlier run or another program made it wider.
    if (::chmod(folder->c_str(), 0700) != 0) return std::unexpected(expected_folder);
    return *folder;
}

}  // namespace vellumary::paths

namespace vellumary::settings {

std::optional<std::filesystem::path> path() { return paths::data_file(paths::settings_file); }

}  // namespace vellumary::settings
