// The start-up probe: with VELLUMARY_TIMING set (to anything but "0"), each named step writes the
// milliseconds since the start of the program to standard error and, once it is open, to the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumary {

struct Timing {
    std::chrono::steady_clock::time_point start;
    bool enabled = false;

    // Takes the start instant, then reads VELLUMARY_TIMING.
    [[nodiscard]] static Timing from_env();
    // On unless the variable is missing or exactly "0"; an empty value turns it on.
    [[nodiscard]] static bool enabled_by(const char* value);
    // "{} ms: {}" with the whole milliseconds since `start` (0 when the clock reads earlier).
    [[nodiscard]] std::string note(std::string_view label, std::chrono::steady_clock::time_point now) const;

    void mark(std::string_view label) const;
};

}  // namespace vellumary
