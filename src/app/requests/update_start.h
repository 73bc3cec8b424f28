// The App starts the update check once, as a task on the network run time.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "core/engine/event_queue.h"
#include "core/net/cancellation.h"
#include "core/net/runtime.h"
#include "core/update/check.h"

namespace vellumary::app {

using RuntimeSource = std::function<std::expected<std::reference_wrapper<net::Runtime>, std::error_code>()>;

// Spawns the check loop, which posts `UpdateChecked` for each newer release; the token that stops
// it, or none when the run time is unavailable (logged under "Vellumary::app").
[[nodiscard]] std::optional<net::CancellationToken> start_update_check(std::shared_ptr<EventQueue> queue,
                                                                       const RuntimeSource& runtime = net::build_runtime,
                                                                       update::LoopInput input = {});

}  // namespace vellumary::app
