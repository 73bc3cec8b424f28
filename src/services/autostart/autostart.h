// The start-with-the-session entry: an XDG autostart desktop entry that starts the program
// (hidden in the notification area when asked), written, read, deleted and repointed at the
// current program file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary {

enum class AutostartError : uint8_t { PathUnknown, WriteFailed };

[[nodiscard]] std::string_view autostart_error_text(AutostartError error);

}  // namespace vellumary

namespace vellumary::autostart {

inline constexpr std::string_view entry_file_name = "vellumary-2.desktop";
inline constexpr std::string_view hidden_word = "--hidden";
// An honest entry is a few hundred bytes.
inline constexpr size_t max_entry_bytes = 65'536;

// "autostart/vellumary-2.desktop" in the user's configuration folder; none without one.
[[nodiscard]] std::optional<std::filesystem::path> entry_path();

// The Exec value as written in the file: the program quoted by the Desktop Entry rules ("%" as
// "%%"; ", `, $ and \ escaped inside the quotes; the string escapes on top), then " --hidden".
// A path that is not UTF-8 or holds control characters cannot be written.
[[nodiscard]] std::expected<std::string, AutostartError> exec_value(const std::filesystem::path& program, bool hidden);

// The whole file for an Exec value.
[[nodiscard]] std::string entry_text(std::string_view exec);

// The Exec value of a desktop entry's main group with the string escapes undone; none without one.
[[nodiscard]] std::optional<std::string> exec_of(std::string_view file_text);

struct ParsedEntry {
    std::filesystem::path program;
    bool hidden = false;
};

// Usable when the command begins with a quoted program; hidden when a later word is "--hidden".
[[nodiscard]] std::optional<ParsedEntry> parse_entry(std::string_view exec);

// The entry's Exec text (empty when the file has none), or none when there is no readable entry
// or the desktop switched it off (Hidden=true), so that it is never rewritten.
[[nodiscard]] std::optional<std::string> read_run_value();

// Writes (enable) or deletes the entry for `program`; an absolute path is required.
[[nodiscard]] std::expected<void, AutostartError> write_run_value(const std::filesystem::path& program, bool enable,
                                                                  bool hidden);

// The same for the running program's own file; a failure is logged.
[[nodiscard]] std::expected<void, AutostartError> set_enabled(bool enable, bool hidden);

// Temporary and shared folders from which a program is never made the autostart target.
[[nodiscard]] std::vector<std::filesystem::path> refused_folders();

[[nodiscard]] bool lies_inside(const std::filesystem::path& program, const std::vector<std::filesystem::path>& folders);

// Rewrites an existing entry that names another program file so that it names `program`,
// keeping its hidden word, unless `program` runs from a refused folder.
void repoint(const std::optional<std::filesystem::path>& program);
// The body of `vlm-autostart` at start: repoint for the running program's own file.
void repoint();

}  // namespace vellumary::autostart
