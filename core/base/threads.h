// Named threads whose bodies never let an exception escape.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vellumary::threads {

// Called on the new thread when its body throws; gets the thread's name and the reason.
using PanicHandler = std::function<void(std::string_view name, std::string_view reason)>;

// Starts `body` on a thread named `name` (at most 15 bytes are shown by the system); the thread
// carries its name by the time this returns.
// An exception escaping `body` is caught, reported through the panic hook (core/base/panic.h) and
// handed to `on_panic`; the thread then ends.
[[nodiscard]] std::thread spawn(std::string name, std::function<void()> body, PanicHandler on_panic = {});

// Starts a named thread, or gives the system's reason when it refuses one. The one seam through
// which the program's starters are tested with a system that refuses a named thread.
using Spawner = std::function<std::expected<std::thread, std::string>(std::string name, std::function<void()> body)>;

// `spawn`, with the refusal as a value.
[[nodiscard]] Spawner system_spawner();

// The reason text of the exception being handled, for panic reports.
[[nodiscard]] std::string current_exception_text();

// The calling thread's name as the system knows it.
[[nodiscard]] std::string current_name();

}  // namespace vellumary::threads
