// What the usage tests share: a settable clock, captured log lines and file-system calls whose
// chosen steps fail.
#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/files.h"
#include "core/base/log.h"
#include "support/captured_log.h"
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
