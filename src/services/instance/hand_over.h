// The start-up's single-instance step: take the lock, or hand the request to the running copy
// and end; and the "--quit" procedure with its exit codes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "src/services/instance/instance.h"
#include "src/base/main.h"
#include "src/base/timing.h"

namespace vellumary::instance {

// Either this copy goes on (holding the lock, or unguarded without one), or it ends with the code.
struct StartStep {
    std::optional<InstanceLock> lock;
    std::optional<int> exit_code;
};

// The waits between hand-over tries; tests shorten them.
struct HandOverTimes {
    int tries = hand_over_tries;
    std::chrono::milliseconds pause = hand_over_pause;
};

[[nodiscard]] StartStep claim_or_hand_over(const std::filesystem::path& data_folder, const main::LaunchOptions& options,
                                           const Timing& timing, HandOverTimes times = {});

// A second copy's hand-over: up to `tries` sends, only one when the word cannot be written; the
// exit code (0, or 1 when an action was lost).
[[nodiscard]] int hand_over(const std::filesystem::path& data_folder, std::optional<HotkeyAction> action,
                            HandOverTimes times = {});

// The exit code of "--quit" for each outcome, and its line for standard error (empty for none).
[[nodiscard]] int quit_exit_code(QuitOutcome outcome);
[[nodiscard]] std::string quit_message(const QuitResult& result);

// The whole "--quit" procedure on the data folder of this user; gives the exit code.
[[nodiscard]] int run_quit();

}  // namespace vellumary::instance
