/*
 * Puts itself in as the log sink and copies each record into a list under a mutex. The readers
 * take the same mutex and return copies, so a test may read while other threads log. The
 * destructor sets an empty sink and does not bring back an earlier one, so captures must not
 * overlap.
 */
#include "support/captured_log.h"

#include <array>

namespace vellumary::test {

namespace {

[[nodiscard]] std::string_view level_name(log::Level level) {
    constexpr std::array<std::string_view, 5> names{"error", "warn", "info", "debug", "trace"};
    // Value 1 gives index 0, "error", and 5 gives "trace"; anything outside makes `at` throw.
    return names.at(static_cast<std::size_t>(level) - 1);
}

}  // namespace

CapturedLog::CapturedLog() {
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, std::string(target), std::string(message)});
    });
}

CapturedLog::CapturedLog(log::Level level) : CapturedLog() {
    // Stored only here, which tells the destructor whether there is a level to restore.
    previous_level_ = log::max_level();
    log::set_max_level(level);
}

CapturedLog::~CapturedLog() {
    log::set_sink({});
    if (previous_level_) log::set_max_level(*previous_level_);
}

std::vector<LogLine> CapturedLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> CapturedLog::messages(std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const LogLine& line : lines_) {
        if (target.empty() || line.target == target) found.push_back(line.message);
    }
    return found;
}

std::vector<std::string> CapturedLog::tagged() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const LogLine& line : lines_) {
        found.push_back(std::string(level_name(line.level)) + " " + line.target + " " + line.message);
    }
    return found;
}

}  // namespace vellumary::test
