// The program's entry: command line, exit codes and the start-up sequence.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/hotkeys/hotkeys.h"

namespace vellumary::main {

namespace exit_code {
inline constexpr int ok = 0;
inline constexpr int failure = 1;
inline constexpr int bad_action = 2;
inline constexpr int quit_timed_out = 3;
inline constexpr int nothing_running = 4;
}  // namespace exit_code

// The single argument that makes the program the PDF extraction child.
inline constexpr std::string_view extract_pdf_option = "--extract-pdf";

struct LaunchOptions {
    bool minimized = false;
    bool script_sample = false;
    bool exit_after_first_frame = false;
    bool quit = false;
    std::optional<HotkeyAction> action;

    // Takes the arguments without the program path; gives the options or an error text.
    [[nodiscard]] static std::expected<LaunchOptions, std::string> parse(std::span<const std::string_view> arguments);

    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

// "unknown action \"{}\": expected one of translate, improve, replace"
[[nodiscard]] std::string parse_action_error(std::string_view value);

// "Vellumary: the running copy did not receive --action {} ({})"
[[nodiscard]] std::string action_not_received(HotkeyAction action, std::string_view reason);

// The line that ends the process before the window opens: "Vellumary: {}".
[[nodiscard]] std::string stderr_line(std::string_view message);

// The whole fatal text of an unusable data folder, around the reason ("Expected folder:\n{}" or
// the missing-location text): "Vellumary cannot start.\n\nThe user configuration folder, …".
[[nodiscard]] std::string data_folder_failure(std::string_view reason);

// Runs the program; gives its exit code.
[[nodiscard]] int run(int argc, char** argv);

// No settings file, and no former one either; a failed existence test counts as not a first start.
[[nodiscard]] bool is_first_start(const std::filesystem::path& settings,
                                  const std::optional<std::filesystem::path>& former);

// The start-up's fatal error box, captioned "Vellumary"; returns at once without a display.
void fatal_message_box(const std::string& text);

}  // namespace vellumary::main
