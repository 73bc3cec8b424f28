// The desktop's file dialogs: one dialog program per dialog, started by an argument vector, its
// choice read from its standard output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumary::platform {

// The dialog program looked up on PATH.
inline constexpr std::string_view dialog_program = "zenity";

// Runs `argv` (argv[0] looked up on PATH) and waits for it to end. The path it printed without
// its final line feed, or none when it could not start, ended otherwise than with 0 or printed
// nothing: all count as cancelled.
[[nodiscard]] std::optional<std::filesystem::path> run_dialog_program(const std::vector<std::string>& argv);

}  // namespace vellumary::platform
