// Panics: an exception that escapes a thread body (or reaches std::terminate) is reported once
// through the process's panic hook, which start-up replaces by the log's hook.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellumary::panic {

struct PanicInfo {
    std::string thread;    // the thread's name, "main", or "<unnamed>"
    std::string location;  // "file:line:column", or "<unknown>" when the exception carries none
    std::string payload;   // the message, or a fixed text for a payload that is not text
};

inline constexpr std::string_view unknown_location = "<unknown>";
inline constexpr std::string_view non_text_payload = "<a panic payload that is not text>";

using Hook = std::function<void(const PanicInfo&)>;

// Takes the installed hook out of the slot (the default hook when none was installed).
[[nodiscard]] Hook take_hook();
void set_hook(Hook hook);

// Hands a panic to the installed hook.
void report(const PanicInfo& info);

// The default hook: "thread '{}' panicked at {}:\n{}\n" on standard error.
void default_hook(const PanicInfo& info);

// An exception that records where it was raised.
class Panic : public std::runtime_error {
public:
    Panic(const std::string& message, std::source_location where);
    [[nodiscard]] const std::string& location() const { return location_; }

private:
    std::string location_;
};

[[noreturn]] void raise(const std::string& message, std::source_location where = std::source_location::current());

// Inside a catch block: the panic that the exception being handled stands for. A thread started
// by the program passes its own name; otherwise the name is found as `thread_name` does.
[[nodiscard]] PanicInfo info_of_current_exception(std::optional<std::string_view> own_name = std::nullopt);

// "main" on the main thread, the thread's own name when it was given one, else "<unnamed>".
[[nodiscard]] std::string thread_name();

// Reports an exception that reaches std::terminate as a panic before the process aborts.
void install_terminate_handler();

}  // namespace vellumary::panic
