// Shared pieces of the history tests: entries, a log recorder and file calls that count writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/history/history_entry.h"
#include "core/base/log.h"
#include "support/captured_log.h"

namespace vellumary::test {

inline HistoryEntry history_entry(std::string id, std::string source = "Hallo", std::string provider = "OpenAI",
                                  UtcTime time = UtcTime{}) {
    HistoryEntry entry;
    entry.id = std::move(id);
    entry.timestamp_utc = time;
    entry.provider = std::move(provider);
    entry.detected_language = "de";
    entry.target_language = "en";
    entry.translated_text = "Hello " + source;
    entry.source_text = std::move(source);
    return entry;
}

// The entry at `seconds` after 2026-01-01T00:00:00Z.
inline UtcTime at_second(int seconds) {
    using namespace std::chrono;
    return sys_days{year(2026) / January / 1} + std::chrono::seconds(seconds);
}

// A history file entry as JSON text with the given members inside the braces.
inline std::string entry_json(std::string_view id, std::string_view more = "") {
    return fmt::format(R"({{"id":"{}","timestamp_utc":"2026-01-01T00:00:00.000Z","provider":"OpenAI"{}}})", id, more);
}

// Real file calls that count renames and can fail reads and renames with an error number.
struct CountingCalls : files::FileSystemCalls {
    int renames = 0;
    int read_error = 0;
    int rename_error = 0;

    std::expected<std::string, IoError> read_file(const std::filesystem::path& path) override {
        if (read_error != 0) return std::unexpected(IoError::from_errno(read_error));
        return FileSystemCalls::read_file(path);
    }
    std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        ++renames;
        if (rename_error != 0) return std::unexpected(IoError::from_errno(rename_error));
        return FileSystemCalls::rename(from, to);
    }
    void sleep(std::chrono::milliseconds) override {}
};

}  // namespace vellumary::test
