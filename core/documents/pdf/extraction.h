// The parent side of the PDF extraction: how long it waits for the child's report and its exit,
// how much output it takes, and what each report makes of the import. The child process itself
// is reached through `ChildLauncher`, so these rules run in tests without processes.
#pragma once

#include "core/documents/imported_text.h"
#include "core/documents/pdf_report.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary::pdf_text {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t read_piece = 8192;

// The waits and the output cap of one extraction; tests shorten them.
struct ExtractionLimits {
    Clock::duration report_deadline = std::chrono::seconds(20);
    // The longest single wait for the report, so the stop flag is seen at least this often.
    Clock::duration receive_slice = std::chrono::milliseconds(100);
    Clock::duration exit_grace = std::chrono::seconds(1);
    Clock::duration exit_poll = std::chrono::milliseconds(5);
    std::size_t report_cap = 276'824'064;
};

// Shared with the application: its shut-down sets `stop`, then waits for `running` to reach 0.
struct DocumentReaders {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> running{0};
};

// The program and the arguments the child is started with.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// What one wait on the reader's hand-over gave.
struct SliceEnded {};
struct ChannelClosed {};
// The reader's one message: the whole output, or nothing when the read failed or passed the cap.
struct ReaderMessage {
    std::optional<std::string> output;
};
using Received = std::variant<SliceEnded, ChannelClosed, ReaderMessage>;

// The child's state at one look that does not wait.
struct StillRunning {};
struct Exited {
    int code = 0;
};
struct StateUnknown {};
using ChildState = std::variant<StillRunning, Exited, StateUnknown>;

// A started child with its writer and reader threads. Going away it kills a child that has not
// ended, reaps it and joins both threads, so nothing outlives it.
class ChildSession {
public:
    virtual ~ChildSession() = default;
    [[nodiscard]] virtual Received receive_until(Clock::time_point until) = 0;
    [[nodiscard]] virtual ChildState look() = 0;
    // Kills the child unless it has ended, waits for it; its exit code, or none when the wait failed.
    virtual std::optional<int> kill_and_wait() = 0;
};

class ChildLauncher {
public:
    virtual ~ChildLauncher() = default;
    // Starts the child, hands `pdf` to its writer thread and starts its reader thread under
    // `report_cap`; null when any of them could not start (and nothing is left running).
    [[nodiscard]] virtual std::unique_ptr<ChildSession> start(const ChildCommand& command, std::string pdf,
                                                              std::size_t report_cap) = 0;
};

// The time of the waits; tests give one that moves only when told.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    [[nodiscard]] virtual Clock::time_point now() = 0;
    virtual void sleep_for(Clock::duration duration) = 0;
};

[[nodiscard]] WaitClock& system_wait_clock();

// How long the next wait on the report may last: none once the deadline has passed.
[[nodiscard]] std::optional<Clock::duration> next_slice(Clock::time_point now, Clock::time_point deadline,
                                                        Clock::duration slice);

// The child's exit code after its report: it may end by itself within the grace, else it is killed.
[[nodiscard]] std::optional<int> wait_child(ChildSession& child, WaitClock& clock, const ExtractionLimits& limits);

// The import record of a report, or of no report.
[[nodiscard]] ImportedText to_imported_text(const std::optional<PdfReport>& report);

struct Extraction {
    ChildLauncher& launcher;
    WaitClock& clock;
    ExtractionLimits limits;
};

// Runs the child on `pdf` and fills `record`; every failure, a stop and a time-out give
// Unreadable. Without a command nothing starts.
void extract(ImportedText& record, std::string_view pdf, DocumentReaders& readers,
             const std::optional<ChildCommand>& command, const Extraction& extraction);

}  // namespace vellumary::pdf_text
