/*
 * Runs the parent's side of PDF extraction against a scripted child and a clock that moves only
 * when told to, so deadlines of many seconds take no real time. A test fills the Script, calls
 * run, and then reads back from the same Script, launcher and clock what the parent did. Along the
 * way the code under test starts a child, waits for its message in slices, and after a valid
 * report polls for its exit. The checks cover the resulting record, the moment of a kill, and the
 * count of running readers, which has to return to zero.
 */
#include "core/documents/pdf/extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/documents/pdf/report.h"

namespace vellumary::pdf_text {
namespace {

using namespace std::chrono_literals;

constexpr int killed_code = 137;

// Sleeping advances the time at once and records the length, so a test can check both how long and
// how often the parent slept.
class TestClock final : public WaitClock {
public:
    Clock::time_point now() override { return time; }
    void sleep_for(Clock::duration duration) override {
        sleeps.push_back(duration);
        time += duration;
    }

    Clock::time_point time{};
    std::vector<Clock::duration> sleeps;
};

// How the child behaves, in the test clock's time; and what the parent did to it.
struct Script {
    std::optional<Clock::duration> message_after;  // since the start
    Received message = ReaderMessage{};
    std::optional<Clock::duration> exits_after;  // since the message
    int exit_code = 0;
    bool state_unknown = false;
    // Called at the start of a wait with the number of waits so far, which lets a test act in the
    // middle of a wait, such as raising the stop flag.
    std::function<void(std::size_t slices)> on_slice;

    // From here on the fields are results, written by the fake session and read by the tests.
    std::vector<Clock::duration> waits;
    std::optional<Clock::time_point> killed_at;
    bool session_gone = false;
};

class ScriptedChild final : public ChildSession {
public:
    // The session keeps its own start time, because the clock runs on across several runs within
    // one test.
    ScriptedChild(Script& script, TestClock& clock) : script_(script), clock_(clock), start_(clock.time) {}
    ~ScriptedChild() override { script_.session_gone = true; }
    ScriptedChild(const ScriptedChild&) = delete;
    ScriptedChild& operator=(const ScriptedChild&) = delete;

    Received receive_until(Clock::time_point until) override {
        script_.waits.push_back(until - clock_.time);
        if (script_.on_slice) script_.on_slice(script_.waits.size());
        // A message due exactly at the end of the slice is still delivered in that slice.
        if (script_.message_after && start_ + *script_.message_after <= until) {
            // The maximum keeps the clock from going back when the message was due before this
            // wait began.
            clock_.time = std::max(clock_.time, start_ + *script_.message_after);
            sent_at_ = clock_.time;
            return script_.message;
        }
        clock_.time = until;
        return SliceEnded{};
    }

    ChildState look() override {
        // The order matters: a kill outranks everything, and an unknown state hides even a child
        // that has ended by itself.
        if (script_.killed_at) return Exited{killed_code};
        if (script_.state_unknown) return StateUnknown{};
        if (ended_by_itself()) return Exited{script_.exit_code};
        return StillRunning{};
    }

    std::optional<int> kill_and_wait() override {
        if (script_.killed_at) return killed_code;
        // A child that has already ended keeps its own exit code and killed_at stays empty. So
        // killed_at being set means that the kill met a child still running.
        if (ended_by_itself()) return script_.exit_code;
        script_.killed_at = clock_.time;
        return killed_code;
    }

private:
    [[nodiscard]] bool ended_by_itself() const {
        // The exit is timed from the message, so a child that never sent one does not end by
        // itself.
        return script_.exits_after && sent_at_ && clock_.time >= *sent_at_ + *script_.exits_after;
    }

    Script& script_;
    TestClock& clock_;
    Clock::time_point start_;
    std::optional<Clock::time_point> sent_at_;
};

class ScriptedLauncher final : public ChildLauncher {
public:
    ScriptedLauncher(Script& script, TestClock& clock, DocumentReaders& readers)
        : script_(script), clock_(clock), readers_(readers) {}

    std::unique_ptr<ChildSession> start(const ChildCommand& command, std::string pdf, std::size_t report_cap) override {
        ++starts;
        started_command = command;
        handed_pdf = std::move(pdf);
        handed_cap = report_cap;
        // Taken during the start itself, to show that the reader is counted before its child
        // exists.
        running_during_start = readers_.running.load();
        if (fail) return nullptr;
        // Stands for a start that fails with an exception, as opposed to the null pointer above,
        // so that the unwinding path is run too.
        if (throws) throw std::runtime_error("no threads");
        return std::make_unique<ScriptedChild>(script_, clock_);
    }

    int starts = 0;
    bool fail = false;
    bool throws = false;
    std::optional<ChildCommand> started_command;
    std::string handed_pdf;
    std::size_t handed_cap = 0;
    uint64_t running_during_start = 0;

private:
    Script& script_;
    TestClock& clock_;
    DocumentReaders& readers_;
};

[[nodiscard]] PdfReport two_pages() {
    pdf_report::Text text;
    text.pages = {{0, "first"}, {2, "third"}};
    text.joined = "first\n\nthird";
    text.page_count = 3;
    text.pages_without_text = 1;
    return text;
}

[[nodiscard]] Received output_of(const PdfReport& report) { return ReaderMessage{report_bytes(report)}; }

class ExtractionTest : public ::testing::Test {
protected:
    [[nodiscard]] ImportedText run(std::string_view pdf = "%PDF-1.7 body") {
        ImportedText record;
        // Text from before the call. Tests that compare the whole record with a fresh failure
        // would notice if it survived.
        record.text = "left over";
        extract(record, pdf, readers, command, Extraction{launcher, clock, limits});
        return record;
    }

    TestClock clock;
    Script script;
    DocumentReaders readers;
    // Declared after the clock, the script and the readers, because it binds references to them
    // when it is built.
    ScriptedLauncher launcher{script, clock, readers};
    std::optional<ChildCommand> command = ChildCommand{"/opt/vellumary/vellumary", {"--extract-pdf"}};
    ExtractionLimits limits;
};

TEST_F(ExtractionTest, AReportFollowedByExitZeroIsTheImport) {
    script.message_after = 300ms;
    script.message = output_of(two_pages());
    script.exits_after = 20ms;
    const ImportedText record = run("%PDF-1.4 bytes");

    EXPECT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_EQ(record.kind, DocumentKind::Pdf);
    EXPECT_EQ(record.text, "first\n\nthird");
    EXPECT_EQ(record.page_count, 3u);
    EXPECT_EQ(record.pages_without_text, 1u);
    ASSERT_EQ(record.page_texts.size(), 2u);
    EXPECT_EQ(record.page_texts[1], (PdfPage{2, "third"}));

    ASSERT_TRUE(launcher.started_command);
    EXPECT_EQ(launcher.started_command->program, "/opt/vellumary/vellumary");
    EXPECT_EQ(launcher.started_command->arguments, std::vector<std::string>{"--extract-pdf"});
    EXPECT_EQ(launcher.handed_pdf, "%PDF-1.4 bytes");
    // This is 264 x 1,024 x 1,024 bytes, the cap on what the child may send.
    EXPECT_EQ(launcher.handed_cap, 276'824'064u);
    EXPECT_EQ(launcher.running_during_start, 1u);
    EXPECT_EQ(readers.running.load(), 0u);
    // A child that ended by itself with 0 must not be killed on top of that.
    EXPECT_FALSE(script.killed_at);
    EXPECT_TRUE(script.session_gone);
}

TEST_F(ExtractionTest, WithoutAProgramNothingStartsAndTheCountStaysUntouched) {
    command.reset();
    const ImportedText record = run();
    EXPECT_EQ(record, import_failure(ImportOutcome::Unreadable, DocumentKind::Pdf));
    EXPECT_EQ(launcher.starts, 0);
    // Nothing was counted up, so nothing may be counted down: an unsigned counter would wrap to a
    // huge value.
    EXPECT_EQ(readers.running.load(), 0u);
}

TEST_F(ExtractionTest, AStopBeforeTheStartStartsNoChild) {
    readers.stop = true;
    EXPECT_EQ(run(), import_failure(ImportOutcome::Unreadable, DocumentKind::Pdf));
    EXPECT_EQ(launcher.starts, 0);
    EXPECT_EQ(readers.running.load(), 0u);
}

TEST_F(ExtractionTest, AChildThatCannotStartIsUnreadable) {
    launcher.fail = true;
    EXPECT_EQ(run(), import_failure(ImportOutcome::Unreadable, DocumentKind::Pdf));
    EXPECT_EQ(launcher.starts, 1);
    EXPECT_EQ(readers.running.load(), 0u);
}

TEST_F(ExtractionTest, TheCountComesDownWhenTheCallUnwinds) {
    launcher.throws = true;
    EXPECT_THROW((void)run(), std::runtime_error);
    // The count must come down on the way out of the exception too. One left behind would make a
    // reader seem to run forever.
    EXPECT_EQ(readers.running.load(), 0u);
}

TEST_F(ExtractionTest, WaitsInSlicesUntilTheDeadlineThenKills) {
    // The script has no message, so the wait goes on to the deadline: with slices of 100 ms, 20 s
    // are reached after 200 of them.
    const ImportedText record = run();
    EXPECT_EQ(record, import_failure(ImportOutcome::Unreadable, DocumentKind::Pdf));
    ASSERT_FALSE(script.waits.empty());
    EXPECT_LE(*std::max_element(script.waits.begin(), script.waits.end()), 100ms);
    ASSERT_TRUE(script.killed_at);
    EXPECT_EQ(*script.killed_at - Clock::time_point{}, 20s);
    EXPECT_TRUE(script.session_gone);
}

TEST_F(ExtractionTest, TheLastSliceEndsAtTheDeadline) {
    limits.report_deadline = 250ms;
    (void)run();
    // 100 + 100 + 50 = 250 ms. A third full slice would overrun the deadline by 50 ms.
    EXPECT_EQ(script.waits, (std::vector<Clock::duration>{100ms, 100ms, 50ms}));
}

TEST_F(ExtractionTest, AReportJustBeforeTheDeadlineIsTaken) {
    // 10 ms before the deadline, so the message falls into the last slice.
    script.message_after = 19'990ms;
    script.message = output_of(two_pages());
    script.exits_after = 0ms;
    EXPECT_EQ(run().outcome, ImportOutcome::Ok);
}

TEST_F(ExtractionTest, AStopDuringTheWaitKillsTheChildWithinASlice) {
    script.on_slice = [this](std::size_t slices) {
        // The flag goes up as the seventh wait begins. That wait still runs to its end, and the
        // parent sees the flag after it: 7 x 100 = 700 ms.
        if (slices == 7) readers.stop = true;
    };
    const ImportedText record = run();
    EXPECT_EQ(record, import_failure(ImportOutcome::Unreadable, DocumentKind::Pdf));
    EXPECT_EQ(script.waits.size(), 7u);
    ASSERT_TRUE(script.killed_at);
    EXPECT_EQ(*script.killed_at - Clock::time_point{}, 700ms);
}

TEST_F(ExtractionTest, EveryOutputThatIsNoReportKillsTheChild) {
    const std::vector<std::pair<std::string, Received>> cases = {
        {"channel closed", ChannelClosed{}},
        {"read failed or too much", ReaderMessage{std::nullopt}},
        {"empty output", ReaderMessage{""}},
        {"broken report", ReaderMessage{"VLMPDF 3 text 1 0\npage 0 5\nhello\n"}},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // Assigned in place, since the launcher holds a reference to this object. It also clears
        // the results of the row before.
        script = Script{};
        script.message_after = 1s;
        script.message = message;
        // The clock is not set back between rows, so the kill is measured from the start of this
        // one.
        const auto start = clock.time;
        EXPECT_EQ(run(), import_failure(ImportOutcome::Unreadable, DocumentKind::Pdf));
        ASSERT_TRUE(script.killed_at);
        EXPECT_EQ(*script.killed_at - start, 1s);
    }
}

TEST_F(ExtractionTest, TheExitAfterTheReportDecides) {
    struct Case {
        std::string name;
        std::optional<Clock::duration> exits_after;
        int exit_code;
        bool state_unknown;
        ImportOutcome outcome;
        bool killed;
    };
    // The parent grants one second after the report. An exit at 995 ms is within it; one at 1,500
    // ms is not, and although its code would have been 0, the child is killed and its valid report
    // is dropped. An exit code of 1 spoils the report as well, but leaves nothing to kill.
    const std::vector<Case> cases = {
        {"ends at once with 0", 0ms, 0, false, ImportOutcome::Ok, false},
        {"ends within the grace", 995ms, 0, false, ImportOutcome::Ok, false},
        {"ends with 1 (its flush failed)", 5ms, 1, false, ImportOutcome::Unreadable, false},
        {"keeps running", std::nullopt, 0, false, ImportOutcome::Unreadable, true},
        {"ends only after the grace", 1'500ms, 0, false, ImportOutcome::Unreadable, true},
        {"its state cannot be read", std::nullopt, 0, true, ImportOutcome::Unreadable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = Script{};
        clock.sleeps.clear();
        script.message_after = 2s;
        script.message = output_of(two_pages());
        script.exits_after = c.exits_after;
        script.exit_code = c.exit_code;
        script.state_unknown = c.state_unknown;
        const auto sent = clock.time + 2s;
        EXPECT_EQ(run().outcome, c.outcome);
        EXPECT_EQ(script.killed_at.has_value(), c.killed);
        // The parent looks for the exit every 5 ms, so 995 ms takes 199 sleeps.
        for (const auto sleep : clock.sleeps) EXPECT_EQ(sleep, 5ms);
        // With an unreadable state only the kill itself is checked, not its moment.
        if (c.killed && !c.state_unknown) {
            EXPECT_EQ(*script.killed_at - sent, 1s);
        }
    }
}

TEST(ExtractionRecord, EachReportMapsToItsImport) {
    // The length is given because the signature is raw bytes, not text; the page is the second
    // one, index 1.
    const ScannedPage scan{1, ScanFormat::Png, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels", "caption"};
    pdf_report::TextWithScans with_scans{"only", {{0, "only"}}, {scan}, 2, 1};
    pdf_report::Text omitted{"a", {{0, "a"}}, 60, 0, 59};
    omitted.pages_without_text = 59;

    ImportedText text = to_imported_text(PdfReport{omitted});
    EXPECT_EQ(text.outcome, ImportOutcome::Ok);
    EXPECT_EQ(text.text, "a");
    EXPECT_EQ(text.page_count, 60u);
    EXPECT_EQ(text.pages_without_text, 59u);
    EXPECT_EQ(text.scans_omitted, 59u);
    EXPECT_TRUE(text.scanned_pages.empty());

    ImportedText scans = to_imported_text(PdfReport{with_scans});
    EXPECT_EQ(scans.outcome, ImportOutcome::Ok);
    EXPECT_EQ(scans.text, "only");
    EXPECT_EQ(scans.page_count, 2u);
    EXPECT_EQ(scans.pages_without_text, 1u);
    EXPECT_EQ(scans.page_texts, (std::vector<PdfPage>{{0, "only"}}));
    EXPECT_EQ(scans.scanned_pages, std::vector<ScannedPage>{scan});
    EXPECT_EQ(scans.scans_omitted, 0u);

    // Builds the expected record of a failure, which differs from the plain one only in its page
    // count; a report that knows no count leaves it unset.
    const auto failure = [](ImportOutcome outcome, std::optional<uint64_t> pages) {
        ImportedText record = import_failure(outcome, DocumentKind::Pdf);
        record.page_count = pages;
        return record;
    };
    ImportedText no_text = failure(ImportOutcome::PdfNoText, 0);
    ImportedText too_big = failure(ImportOutcome::TooLong, 9);
    too_big.text_too_long = true;
    EXPECT_EQ(to_imported_text(PdfReport{pdf_report::NoText{0}}), no_text);
    no_text = failure(ImportOutcome::PdfNoText, 4);
    // The count of pages without text is set only for the document with four pages, all of them
    // empty. For zero pages the record keeps its default.
    no_text.pages_without_text = 4;
    EXPECT_EQ(to_imported_text(PdfReport{pdf_report::NoText{4}}), no_text);
    EXPECT_EQ(to_imported_text(PdfReport{pdf_report::TooManyScans{70}}), failure(ImportOutcome::PdfTooManyScans, 70));
    EXPECT_EQ(to_imported_text(PdfReport{pdf_report::TooBig{9}}), too_big);
    EXPECT_EQ(to_imported_text(PdfReport{pdf_report::Protected{}}), failure(ImportOutcome::PdfProtected, std::nullopt));
    EXPECT_EQ(to_imported_text(PdfReport{pdf_report::Unreadable{}}), failure(ImportOutcome::Unreadable, std::nullopt));
    // No report at all gives the same record as a report that says Unreadable.
    EXPECT_EQ(to_imported_text(std::nullopt), failure(ImportOutcome::Unreadable, std::nullopt));
}

}  // namespace
}  // namespace vellumary::pdf_text
