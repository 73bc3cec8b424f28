// The log file "Vellumary.log" with its byte cap, the logger behind the logging facade, the
// rotation at start and the panic hook that writes panics into the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/base/files.h"
#include "core/base/log.h"
#include "core/base/panic.h"

namespace vellumary {

inline constexpr std::string_view log_file_name = "Vellumary.log";
inline constexpr std::string_view old_log_file_name = "Vellumary.old.log";
inline constexpr uint64_t log_cap_bytes = 1'048'576;

class LogFile {
public:
    // Creates the folder with its parents and opens "Vellumary.log" for appending; nothing when
    // either fails.
    [[nodiscard]] static std::unique_ptr<LogFile> open(const std::filesystem::path& folder, uint64_t cap);

    // True when "Vellumary.log" in the folder is at least `cap` bytes (false when unreadable).
    [[nodiscard]] static bool is_full(const std::filesystem::path& folder, uint64_t cap);

    // Appends whatever the cap says (start and panic lines).
    void write_unlimited(std::string_view line);

    // Appends one line under the cap; the first line that does not fit is replaced by the
    // "log full" line, and every capped line after it is dropped.
    void write_record(std::string_view line);

    // At start: moves a log at or over the cap to "Vellumary.old.log", opens a fresh one and
    // writes the start line into it.
    void rotate(std::string_view start_line);

    [[nodiscard]] uint64_t bytes() const;
    [[nodiscard]] bool full() const;
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    // For the fatal-signal handler, which may take no lock.
    [[nodiscard]] int descriptor() const;

    LogFile(std::filesystem::path folder, FileHandle file, uint64_t bytes, uint64_t cap);

private:
    void append_locked(std::string_view line);

    const std::filesystem::path folder_;
    mutable std::mutex mutex_;
    FileHandle file_;
    uint64_t bytes_ = 0;
    bool full_ = false;
    const uint64_t cap_;
};

}  // namespace vellumary

namespace vellumary::log {

inline constexpr std::string_view log_full_text = " WARN  log full, records dropped until the next start";

// "%Y-%m-%d %H:%M:%S.mmm" in local time.
[[nodiscard]] std::string stamp(std::chrono::system_clock::time_point when);
[[nodiscard]] std::string stamp_now();

// The arguments as the start line shows them: ["a", "b \"quoted\""].
[[nodiscard]] std::string argument_list(std::span<const std::string> arguments);

// The start line of this moment, ending in a line feed (arguments from /proc/self/cmdline).
[[nodiscard]] std::string start_line();
[[nodiscard]] std::string start_line_for(std::string_view stamp, std::string_view version, long pid,
                                         std::span<const std::string> arguments);

// "{stamp} {LEVEL} [{target}] {message}\n" with the level in a field of five.
[[nodiscard]] std::string record_line(std::string_view stamp, Level level, std::string_view target,
                                      std::string_view message);

// The version that start lines show ("?" until it is stored); stored once.
void store_version(std::string_view version);
[[nodiscard]] std::string_view version();

// The logger installed in the facade.
class FileLogger {
public:
    FileLogger(LogFile& log, bool echo) : log_(log), echo_(echo) {}
    [[nodiscard]] static bool enabled(Level level) { return level == Level::Error || level == Level::Warn; }
    void log(Level level, std::string_view target, std::string_view message) const;

private:
    LogFile& log_;
    bool echo_;
};

// The process-wide log, once `install` stored it; null before and when there is none.
[[nodiscard]] LogFile* open_log();

// Start-up with an opened log: stores it in the process-wide cell (a second call drops its file),
// stores the version, writes the start line, installs the panic hook (with the terminate and
// fatal-signal handlers) and the FileLogger, and sets the facade's maximum level to warning.
LogFile& install(std::unique_ptr<LogFile> file, std::string_view version);

// The rotation at start, for the copy that goes on running; nothing when no log is open.
void begin_session();

// Writes the panic line with the panicking thread's backtrace, then calls `previous`.
void panic_hook(LogFile& log, const panic::PanicInfo& info, const panic::Hook& previous);

}  // namespace vellumary::log
