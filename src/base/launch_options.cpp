/*
 * Turns the command line into LaunchOptions and words the messages for launches that fail. The
 * parser walks the arguments once, setting flags as it meets them, and passes an action's value
 * from either spelling through the same check. The first bad action ends the parse with its error
 * text. Messages are only built and returned here; printing is left to the caller.
 */
#include <fmt/format.h>

#include "core/base/unicode.h"
#include "src/base/main.h"

namespace vellumary::main {

namespace {

constexpr std::string_view action_option = "--action";
constexpr std::string_view action_prefix = "--action=";
// Used only in the error text. Which words are accepted is decided by hotkeys::action_from_word,
// so the two have to be kept in step.
constexpr std::string_view accepted_actions = "translate, improve, replace";

// The value as a debug form shows it. Every control character (C1 included, which a terminal may
// act on) is escaped; ill-formed bytes become U+FFFD.
std::string quoted(std::string_view value) {
    std::string out;
    unicode::append_debug_quoted(out, value, unicode::IllFormedBytes::Replaced);
    return out;
}

std::expected<HotkeyAction, std::string> parse_action(std::string_view value) {
    if (auto action = hotkeys::action_from_word(value)) return *action;
    return std::unexpected(parse_action_error(value));
}

}  // namespace

std::string parse_action_error(std::string_view value) {
    return fmt::format("unknown action {}: expected one of {}", quoted(value), accepted_actions);
}

// Already carries the program's prefix and has no line break, so passing it through stderr_line
// would double the prefix.
std::string action_not_received(HotkeyAction action, std::string_view reason) {
    return fmt::format("Vellumary: the running copy did not receive --action {} ({})", hotkeys::action_word(action),
                       reason);
}

std::string stderr_line(std::string_view message) { return fmt::format("Vellumary: {}\n", message); }

std::string data_folder_failure(std::string_view reason) {
    return fmt::format(
        "Vellumary cannot start.\n\nThe user configuration folder, where the settings and the API keys are stored, "
        "cannot be found or created.\n\n{}\n\nCheck that this folder exists or can be created, that your user "
        "account may write to it, and that the disk is not full or read-only. Then start Vellumary again.",
        reason);
}

std::expected<LaunchOptions, std::string> LaunchOptions::parse(std::span<const std::string_view> arguments) {
    LaunchOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Starts empty for each argument. An empty value still counts as given, so "--action="
        // goes on to the check below.
        std::optional<std::string_view> action_value;
        if (argument == "--quit") {
            options.quit = true;
        } else if (argument == "--hidden" || argument == "--minimized") {
            options.minimized = true;
        } else if (argument == "--script-sample") {
            options.script_sample = true;
        } else if (argument == "--exit-after-first-frame") {
            options.exit_after_first_frame = true;
        } else if (argument == action_option) {
            // The next argument is the value, whatever it looks like.
            if (i + 1 == arguments.size()) return std::unexpected(fmt::format("{} needs an action", action_option));
            // Moving i on keeps the value from being read as an option too: "--action --quit"
            // checks "--quit" as an action and leaves quit unset.
            action_value = arguments[++i];
        } else if (argument.starts_with(action_prefix)) {
            action_value = argument.substr(action_prefix.size());
        }
        // Flags are finished at this point, and an argument that matched nothing is passed over
        // without an error.
        if (!action_value) continue;
        auto action = parse_action(*action_value);
        if (!action) return std::unexpected(action.error());
        // With several actions the last one wins, but a bad one fails the parse even after a good
        // one.
        options.action = *action;
    }
    return options;
}

}  // namespace vellumary::main
