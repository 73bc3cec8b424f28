/*
 * Decides at start whether this process goes on or ends: it tries the lock and, when another copy
 * holds it, sends that copy a show or action request. The quit path asks the running copy to end,
 * then turns the outcome into an exit code and a line on standard error. The lock leaves here
 * inside StartStep, and this copy stays the single one as long as it is kept.
 */
#include "src/services/instance/hand_over.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/paths.h"

namespace vellumary::instance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "Vellumary";

}  // namespace

int hand_over(const fs::path& data_folder, std::optional<HotkeyAction> action, HandOverTimes times) {
    const InstanceMessage message = action ? InstanceMessage::run(*action) : InstanceMessage::show();
    std::string failure;
    // The other copy takes its lock before it starts its listener, so a wake can fail just because
    // the channel is not bound yet; the pauses bridge that gap. With tries = 3 there are three
    // sends and two pauses.
    for (int attempt = 1; attempt <= times.tries; ++attempt) {
        auto sent = send(data_folder, message);
        if (sent) return main::exit_code::ok;
        failure = std::move(sent.error().text);
        // A full or read-only data folder stays so for the next 3 s as well.
        if (sent.error().step == SendError::Step::Write) break;
        if (attempt < times.tries) std::this_thread::sleep_for(times.pause);
    }
    log::warn(target, "the running copy could not be woken ({})", failure);
    // Without an action only a request to show the window was lost, so the start still counts as a
    // success.
    if (!action) return main::exit_code::ok;
    std::fputs((main::action_not_received(*action, failure) + "\n").c_str(), stderr);
    return main::exit_code::failure;
}

StartStep claim_or_hand_over(const fs::path& data_folder, const main::LaunchOptions& options, const Timing& timing,
                             HandOverTimes times) {
    auto outcome = take_lock(data_folder);
    if (outcome.lock) return {std::move(outcome.lock), std::nullopt};
    // Neither locked nor held by another means that locking itself failed; the empty step carries
    // no exit code, so the program goes on.
    if (!outcome.held_by_another) {
        log::warn(target, "single-instance lock unavailable ({}), starting unguarded", outcome.error);
        return {};
    }
    if (options.exit_after_first_frame) {
        timing.mark("another copy runs, left alone");
        return {std::nullopt, main::exit_code::ok};
    }
    if (options.minimized && !options.action) {
        log::info(target, "another copy runs; a start for the tray leaves it alone");
        return {std::nullopt, main::exit_code::ok};
    }
    return {std::nullopt, hand_over(data_folder, options.action, times)};
}

int quit_exit_code(QuitOutcome outcome) {
    switch (outcome) {
        case QuitOutcome::NoRunningCopy: return main::exit_code::nothing_running;
        case QuitOutcome::Quit: return main::exit_code::ok;
        case QuitOutcome::StillRunning: return main::exit_code::quit_timed_out;
    }
    return main::exit_code::quit_timed_out;
}

std::string quit_message(const QuitResult& result) {
    if (result.outcome != QuitOutcome::StillRunning) return {};
    // Filled when the quit word could not be written; no wait took place then, so no time is
    // named.
    if (!result.not_asked.empty()) {
        return fmt::format("Vellumary: the running copy could not be asked to quit ({})\n", result.not_asked);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(QuitTimes{}.total).count();
    return fmt::format("Vellumary: the running copy did not quit within {} s\n", seconds);
}

int run_quit() {
    const auto folder = paths::data_folder();
    if (!folder) return main::exit_code::nothing_running;
    const QuitResult result = quit_running_copy(*folder);
    const std::string message = quit_message(result);
    if (!message.empty()) std::fputs(message.c_str(), stderr);
    return quit_exit_code(result.outcome);
}

}  // namespace vellumary::instance
