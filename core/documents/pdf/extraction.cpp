/*
 * Starts a child process on the PDF bytes, waits for its output in slices, parses it and turns the
 * result into an import record. Control runs from extract through run_child to await_report, which
 * loops over next_slice and receive_until until a message, a closed channel, the stop flag or the
 * deadline ends it. A parsed report counts only once wait_child has given exit code 0. Every other
 * way out yields an empty optional, which to_imported_text maps to Unreadable.
 */
#include "core/documents/pdf/extraction.h"

#include "core/documents/pdf/report.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace vellumary::pdf_text {

namespace {

// Reads a steady clock, so setting the system time neither shortens nor lengthens a wait.
class SystemWaitClock final : public WaitClock {
public:
    Clock::time_point now() override { return Clock::now(); }
    void sleep_for(Clock::duration duration) override { std::this_thread::sleep_for(duration); }
};

// Counts the call among the running document readers for as long as it lasts.
class RunningReader {
public:
    explicit RunningReader(std::atomic<uint64_t>& running) : running_(running) { running_.fetch_add(1); }
    ~RunningReader() { running_.fetch_sub(1); }
    // A copy would lower the count a second time without having raised it, and the unsigned count
    // would wrap around.
    RunningReader(const RunningReader&) = delete;
    RunningReader& operator=(const RunningReader&) = delete;

private:
    std::atomic<uint64_t>& running_;
};

// Waits in slices for the reader's output; a report only when the child then ends with 0.
[[nodiscard]] std::optional<PdfReport> await_report(ChildSession& child, const std::atomic<bool>& stop,
                                                    const Extraction& extraction) {
    WaitClock& clock = extraction.clock;
    // Fixed once before the loop, so slices never extend it: with the defaults, 20 s hold about
    // 200 slices of 100 ms.
    const auto deadline = clock.now() + extraction.limits.report_deadline;
    while (!stop.load()) {
        const auto now = clock.now();
        const auto slice = next_slice(now, deadline, extraction.limits.receive_slice);
        if (!slice) break;
        const Received received = child.receive_until(now + *slice);
        // An ended slice is no failure; the loop goes back to look at the stop flag and the
        // deadline.
        if (std::holds_alternative<SliceEnded>(received)) continue;
        const auto* message = std::get_if<ReaderMessage>(&received);
        if (message == nullptr || !message->output) break;
        auto report = parse_report(*message->output);
        if (!report) break;
        // An empty optional also differs from 0, so an unknown exit code discards the report as
        // well. No kill is needed on this path, because wait_child has either seen the exit or
        // killed the child itself.
        if (wait_child(child, clock, extraction.limits) != 0) return std::nullopt;
        return report;
    }
    // Every break and a set stop flag end here, where the child may still be running.
    child.kill_and_wait();
    return std::nullopt;
}

[[nodiscard]] std::optional<PdfReport> run_child(std::string_view pdf, const std::atomic<bool>& stop,
                                                 const ChildCommand& command, const Extraction& extraction) {
    if (stop.load()) return std::nullopt;
    // The launcher gets its own copy of the bytes, so the writer thread does not depend on the
    // caller's view.
    auto child = extraction.launcher.start(command, std::string(pdf), extraction.limits.report_cap);
    if (!child) return std::nullopt;
    return await_report(*child, stop, extraction);
}

// Works on a record that to_imported_text has preset to Ok: the two text forms leave that outcome,
// the other forms replace it. Fields a form does not set keep the values from import_failure.
struct RecordOfReport {
    ImportedText& record;

    void operator()(const pdf_report::Text& text) const {
        record.text = text.joined;
        record.page_count = text.page_count;
        record.pages_without_text = text.pages_without_text;
        record.page_texts = text.pages;
        record.scans_omitted = text.scans_omitted;
    }
    void operator()(const pdf_report::TextWithScans& text) const {
        record.text = text.joined;
        record.page_count = text.page_count;
        record.pages_without_text = text.pages_without_text;
        record.page_texts = text.pages;
        record.scanned_pages = text.scans;
    }
    void operator()(const pdf_report::NoText& report) const {
        record.outcome = ImportOutcome::PdfNoText;
        record.page_count = report.page_count;
        record.pages_without_text = report.page_count;
    }
    void operator()(const pdf_report::TooManyScans& report) const {
        record.outcome = ImportOutcome::PdfTooManyScans;
        record.page_count = report.page_count;
    }
    void operator()(const pdf_report::TooBig& report) const {
        record.outcome = ImportOutcome::TooLong;
        record.text_too_long = true;
        record.page_count = report.page_count;
    }
    void operator()(const pdf_report::Protected&) const { record.outcome = ImportOutcome::PdfProtected; }
    void operator()(const pdf_report::Unreadable&) const { record.outcome = ImportOutcome::Unreadable; }
};

}  // namespace

WaitClock& system_wait_clock() {
    static SystemWaitClock clock;
    return clock;
}

std::optional<Clock::duration> next_slice(Clock::time_point now, Clock::time_point deadline, Clock::duration slice) {
    if (now >= deadline) return std::nullopt;
    // With 30 ms left and a slice of 100 ms this gives 30 ms, so the last wait ends at the
    // deadline.
    return std::min(deadline - now, slice);
}

std::optional<int> wait_child(ChildSession& child, WaitClock& clock, const ExtractionLimits& limits) {
    const auto deadline = clock.now() + limits.exit_grace;
    while (true) {
        const ChildState state = child.look();
        if (const auto* exited = std::get_if<Exited>(&state)) return exited->code;
        // The deadline is checked after the look, so the child is looked at once even with a grace
        // of zero. An unknown state ends the polling at once.
        if (!std::holds_alternative<StillRunning>(state) || clock.now() >= deadline) break;
        clock.sleep_for(limits.exit_poll);
    }
    return child.kill_and_wait();
}

ImportedText to_imported_text(const std::optional<PdfReport>& report) {
    ImportedText record = import_failure(ImportOutcome::Unreadable, DocumentKind::Pdf);
    if (!report) return record;
    // Must come before the visit, which overwrites it for the forms without text.
    record.outcome = ImportOutcome::Ok;
    std::visit(RecordOfReport{record}, *report);
    return record;
}

void extract(ImportedText& record, std::string_view pdf, DocumentReaders& readers,
             const std::optional<ChildCommand>& command, const Extraction& extraction) {
    if (!command) {
        record = to_imported_text(std::nullopt);
        return;
    }
    std::optional<PdfReport> report;
    {
        // The block ends the count once the child is dealt with, also when run_child throws.
        const RunningReader counted(readers.running);
        report = run_child(pdf, readers.stop, *command, extraction);
    }
    record = to_imported_text(report);
}

}  // namespace vellumary::pdf_text
