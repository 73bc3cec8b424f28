/*
 * One object carries the start instant and the switch from program start to each step. mark
 * returns at once while the switch is off; otherwise note builds the text, which goes first to an
 * open log and then to standard error.
 */
#include "src/base/timing.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/base/log_file.h"

namespace vellumary {

Timing Timing::from_env() {
    Timing timing{std::chrono::steady_clock::now(), false};
    timing.enabled = enabled_by(std::getenv("VELLUMARY_TIMING"));
    return timing;
}

bool Timing::enabled_by(const char* value) { return value != nullptr && std::string_view(value) != "0"; }

std::string Timing::note(std::string_view label, std::chrono::steady_clock::time_point now) const {
    // A negative count would wrap to a huge number in the unsigned cast, so an earlier instant
    // gives zero. Fractions are cut off: 1.9 ms reads as 1.
    const auto elapsed = now > start ? now - start : std::chrono::steady_clock::duration::zero();
    const auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return fmt::format("{} ms: {}", ms, label);
}

void Timing::mark(std::string_view label) const {
    if (!enabled) return;
    const auto text = note(label, std::chrono::steady_clock::now());
    if (auto* log = log::open_log()) log->write_record(fmt::format("{} NOTE  {}\n", log::stamp_now(), text));
    const auto line = fmt::format("Vellumary timing: {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vellumary
