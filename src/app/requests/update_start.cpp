/*
 * Turns the network run time into a running update check. The loop gets a fresh stop token and a
 * callback that holds the event queue, so each newer release it reports reaches the App as a
 * posted event.
 */
#include "src/app/requests/update_start.h"

#include "core/base/log.h"

namespace vellumary::app {

std::optional<net::CancellationToken> start_update_check(std::shared_ptr<EventQueue> queue, const RuntimeSource& runtime,
                                                         update::LoopInput input) {
    auto built = runtime();
    if (!built) {
        log::warn("Vellumary::app", "the update check could not start ({})", built.error().message());
        return std::nullopt;
    }
    net::CancellationToken stop;
    // Whatever `stop` and `on_newer` the caller put into `input` is replaced here.
    input.stop = stop;
    input.on_newer = [queue = std::move(queue)](Release release) {
        queue->post(AppEvent{AppEvent::UpdateChecked{std::move(release)}});
    };
    // The handle is dropped: the loop runs until the token is cancelled.
    (void)built->get().spawn(update::check_loop(std::move(input)));
    return stop;
}

}  // namespace vellumary::app
