/*
 * Builds a flush command with the receivers its waiter keeps, then waits on both in turn against
 * one shared deadline.
 */
#include "core/engine/engine_command.h"

namespace vellumary::engine {

FlushWait make_flush() {
    auto [store_sender, store_receiver] = make_completion();
    auto [backup_sender, backup_receiver] = make_completion();
    return {EngineCommand::Flush{std::move(store_sender), std::move(backup_sender)}, std::move(store_receiver),
            std::move(backup_receiver)};
}

FlushResult wait_for_flush(FlushWait& wait, WaitClock::time_point sent, WaitClock& clock) {
    const auto deadline = sent + flush_deadline;
    if (wait.store_done.wait_until(deadline, clock) == CompletionState::Pending) return FlushResult::TimedOut;
    // If the store completes 1.5 seconds after sending, the backup has 0.5 seconds left, not a
    // fresh two.
    if (wait.backup_done.wait_until(deadline, clock) == CompletionState::Pending) return FlushResult::TimedOut;
    return FlushResult::Done;
}

}  // namespace vellumary::engine
