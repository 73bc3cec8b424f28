// The logging facade: records with a level and a target (a module path), handed to one sink.
// The log file installs itself as the sink at start-up; until then records are dropped.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace vellumary::log {

enum class Level : uint8_t { Error = 1, Warn, Info, Debug, Trace };

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Replaces the sink (an empty one drops every record). Call before other threads log.
void set_sink(Sink sink);
void set_max_level(Level level);
[[nodiscard]] Level max_level();
[[nodiscard]] bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Error)) write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Info)) write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vellumary::log
