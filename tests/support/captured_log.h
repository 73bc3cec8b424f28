// Collects the log records made while it lives, from every thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"

namespace vellumary::test {

struct LogLine {
    log::Level level;
    std::string target;
    std::string message;
};

class CapturedLog {
public:
    // Keeps the current maximum level.
    CapturedLog();
    // Lets records up to `level` through until the capture ends.
    explicit CapturedLog(log::Level level);
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    [[nodiscard]] std::vector<LogLine> lines() const;
    // The messages in order; with a target, only that target's.
    [[nodiscard]] std::vector<std::string> messages(std::string_view target = {}) const;
    // Every record as "{level} {target} {message}", the level in lower case.
    [[nodiscard]] std::vector<std::string> tagged() const;

private:
    std::optional<log::Level> previous_level_;
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace vellumary::test
