// The per-user data folder and the fixed names of its files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::paths {

inline constexpr std::string_view product_folder_name = "Vellumary";

inline constexpr std::string_view settings_file = "settings.v2.json";
inline constexpr std::string_view history_file = "history.v2.json";
inline constexpr std::string_view usage_file = "usage.v2.json";
inline constexpr std::string_view listed_prices_file = "listed_prices.v2.json";
inline constexpr std::string_view cache_folder = "cache.v2";
inline constexpr std::string_view logs_folder = "logs-v2";
inline constexpr std::string_view instance_lock_file = "instance.lock";
inline constexpr std::string_view instance_action_file = "instance.action";
inline constexpr std::string_view former_settings_file = "settings.json";
inline constexpr std::string_view former_history_file = "history.json";
inline constexpr std::string_view former_usage_file = "usage.json";
inline constexpr std::string_view former_secrets_file = "secure.dat";

// The reason shown when the system gives no location for the data folder.
inline constexpr std::string_view no_location_reason =
    "The system did not give the location of this folder: on Linux and macOS, HOME (or XDG_CONFIG_HOME) "
    "does not point to a writable directory.";

// The roaming configuration folder: $XDG_CONFIG_HOME when absolute, else $HOME/.config
// when HOME is absolute, else none. Read anew on every call.
[[nodiscard]] std::optional<std::filesystem::path> roaming_folder();

// $XDG_DATA_HOME when absolute, else $HOME/.local/share, else none.
[[nodiscard]] std::optional<std::filesystem::path> local_data_folder();

// The user's home folder when HOME is absolute.
[[nodiscard]] std::optional<std::filesystem::path> profile_folder();

// The Windows rule for an absolute base: a drive letter, a colon and a separator, or a UNC,
// device or verbatim prefix. Kept as a pure rule; the folders here use the POSIX rule.
[[nodiscard]] bool is_windows_absolute(std::string_view path);

// base joined with "Vellumary" when base is present and absolute.
[[nodiscard]] std::optional<std::filesystem::path> product_folder(std::optional<std::filesystem::path> base);

// The data folder (not created).
[[nodiscard]] std::optional<std::filesystem::path> data_folder();

// The data folder joined with one fixed name.
[[nodiscard]] std::optional<std::filesystem::path> data_file(std::string_view name);

// The folder that holds any of the former version's files, or none.
[[nodiscard]] std::optional<std::filesystem::path> former_data_folder();

// folder joined with name when that names an existing file (links followed).
[[nodiscard]] std::optional<std::filesystem::path> existing_file(std::optional<std::filesystem::path> folder,
                                                                 std::string_view name);

// Creates the data folder (0700) with its missing parents and confirms it is a folder.
// On failure gives the reason line of the fatal start-up message.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_data_folder();

}  // namespace vellumary::paths

namespace vellumary::settings {

// "settings.v2.json" in the data folder.
[[nodiscard]] std::optional<std::filesystem::path> path();

}  // namespace vellumary::settings
