// What the usage tests share: a settable clock, captured log lines and file-system calls whose
// chosen steps fail.
#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/usage/clock.h"

namespace vellumary::test {

inline constexpr CalendarDay day_of(int year, unsigned month, unsigned day) {
    return CalendarDay{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
}

// A clock that stands still until the test moves it.
struct SetClock {
    LocalNow now{UtcTime{std::chrono::sys_days(day_of(2026, 12, 15)) + std::chrono::hours(9)}, day_of(2026, 12, 15)};

    [[nodiscard]] UsageClock clock() {
        return [this] { return now; };
    }
    void set_day(CalendarDay day) {
        now.local_day = day;
        now.utc = UtcTime{std::chrono::sys_days(day) + std::chrono::hours(9)};
    }
};

struct LogLine {
    log::Level level;
    std::string target;
    std::string message;
};

// Collects every record while it lives.
class CapturedLog {
public:
    CapturedLog() : previous_level_(log::max_level()) {
        log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(target), std::string(message)});
        });
        log::set_max_level(log::Level::Info);
    }
    ~CapturedLog() {
        log::set_max_level(previous_level_);
        log::set_sink({});
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    [[nodiscard]] std::vector<std::string> messages(std::string_view target = {}) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const LogLine& line : lines_) {
            if (target.empty() || line.target == target) found.push_back(line.message);
        }
        return found;
    }

private:
    log::Level previous_level_;
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Real calls, except the steps a test makes fail with a system error number.
struct FailingCalls : files::FileSystemCalls {
    int read_error = 0;
    int rename_error = 0;
    int renames = 0;
    std::vector<std::chrono::milliseconds> sleeps;

    std::expected<std::string, IoError> read_file(const std::filesystem::path& path) override {
        if (read_error != 0) return std::unexpected(IoError::from_errno(read_error));
        return FileSystemCalls::read_file(path);
    }
    std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        ++renames;
        if (rename_error != 0) return std::unexpected(IoError::from_errno(rename_error));
        return FileSystemCalls::rename(from, to);
    }
    void sleep(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }
};

}  // namespace vellumary::test
