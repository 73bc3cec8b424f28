/*
 * Runs the capture and restore of a selection against a fake clipboard, key sender, foreground
 * probe and sleeper, and tests the clipboard clearing helper and the replacement gate beside them.
 * A capture first looks at the window in front, then saves the clipboard text, clears it, sends
 * the copy chord and polls until text appears. The fakes count reads and chords and record each
 * nap, so the tests can check the order of steps and the waiting times. Hooks on the fakes play
 * the program in front, which fills the clipboard on its own schedule.
 */
#include "src/platform/selection.h"

#include <gtest/gtest.h>

#include "core/replace/replace_gate.h"
#include "fake_platform.h"
#include "src/platform/clipboard.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Kind = CaptureError::Kind;

TEST(SelectionCapture, Outcomes) {
    struct Case {
        const char* name;
        // No value stands for a clipboard without text. An empty string is a different start, but
        // the capture treats it alike and hands back nothing to restore.
        std::optional<std::string> clipboard_before;
        std::optional<std::string> copied;  // what the program in front puts on the clipboard
        bool clear_works = true;
        std::optional<keys::KeysError> copy_error;
        bool own_window = false;
        std::expected<CapturedSelection, CaptureError> expected;
        std::optional<std::string> clipboard_after;
        // A chord that fails still counts as one attempt. Zero is expected only where the capture
        // ends before sending: the clipboard could not be cleared, or the window in front is the
        // program's own.
        int copies = 1;
    };
    // The two failures must stay apart: a refused event becomes CopyFailed without detail, a
    // missing key sender becomes KeysUnavailable and carries its detail along.
    const keys::KeysError refused{keys::KeysError::Kind::EventRefused, {}};
    const keys::KeysError unavailable{keys::KeysError::Kind::Unavailable, "no display"};
    // After a success the selected text stays on the clipboard and the former text travels in the
    // result, for a later restore. After a failure the former text must be back already. White
    // space alone counts as nothing copied, yet " selected\n" comes through untrimmed.
    const std::vector<Case> cases{
        {"copied over the user's text", "user text", "selected", true, {}, false,
         CapturedSelection{"selected", "user text"}, "selected"},
        {"empty clipboard before", std::nullopt, " selected\n", true, {}, false, CapturedSelection{" selected\n", {}},
         " selected\n"},
        {"empty text before is not saved", "", "selected", true, {}, false, CapturedSelection{"selected", {}},
         "selected"},
        {"only white space copied", "user text", " \n\t", true, {}, false,
         std::unexpected(CaptureError{Kind::NothingCopied, {}}), "user text"},
        {"nothing copied, nothing before", std::nullopt, std::nullopt, true, {}, false,
         std::unexpected(CaptureError{Kind::NothingCopied, {}}), std::nullopt},
        {"clipboard cannot be cleared", "user text", "selected", false, {}, false,
         std::unexpected(CaptureError{Kind::ClipboardNotCleared, {}}), "user text", 0},
        {"copy chord refused", "user text", "selected", true, refused, false,
         std::unexpected(CaptureError{Kind::CopyFailed, {}}), "user text"},
        {"no key sender", "user text", "selected", true, unavailable, false,
         std::unexpected(CaptureError{Kind::KeysUnavailable, "no display"}), "user text"},
        {"own window in front", "user text", "selected", true, {}, true,
         std::unexpected(CaptureError{Kind::OwnWindow, {}}), "user text", 0},
    };
    for (const auto& c : cases) {
        test::FakePlatform fake;
        fake.clipboard.text = c.clipboard_before;
        fake.clipboard.clear_works = c.clear_works;
        fake.keys.copy_error = c.copy_error;
        // Plays the program in front answering the chord. A case without copied text leaves the
        // clipboard empty, so the capture polls to its end.
        fake.keys.on_copy = [&] { fake.clipboard.text = c.copied; };
        if (c.own_window) fake.probe.front = ForegroundWindow{7, test::own_pid};
        PlatformSelection selection(fake.platform());
        EXPECT_EQ(selection.capture(), c.expected) << c.name;
        EXPECT_EQ(fake.clipboard.text, c.clipboard_after) << c.name;
        EXPECT_EQ(fake.keys.copies, c.copies) << c.name;
        // The user's clipboard must not even be read when the window in front belongs to this
        // process.
        if (c.own_window) {
            EXPECT_EQ(fake.clipboard.reads, 0) << c.name;
        }
    }
}

// Nothing ever arrives in the first half, so the capture gives up after 12 × 50 ms = 600 ms.
TEST(SelectionCapture, PollsTwelveTimesFiftyMillisecondsApart) {
    test::FakePlatform fake;
    PlatformSelection selection(fake.platform());
    EXPECT_FALSE(selection.capture().has_value());
    EXPECT_EQ(fake.sleeper.naps, std::vector<std::chrono::milliseconds>(12, 50ms));

    // The text appears at the third poll.
    test::FakePlatform late;
    // Counts all reads, not just polls. The first read saves the former text, so the fourth is the
    // third poll, and with a nap before each poll that makes 3 × 50 ms = 150 ms.
    int polls = 0;
    late.clipboard.on_read = [&] {
        if (++polls == 4) late.clipboard.text = "late";
    };
    PlatformSelection late_selection(late.platform());
    EXPECT_EQ(late_selection.capture(), (CapturedSelection{"late", {}}));
    EXPECT_EQ(late.sleeper.total(), 150ms);
}

// There is no nap after the last attempt. With 2 failing writes the third succeeds after two naps;
// with 3 the restore fails, also after two naps, hence min(failing, 2).
TEST(SelectionCapture, RestoreTriesThreeTimesSixtyMillisecondsApart) {
    for (const int failing : {0, 2, 3}) {
        test::FakePlatform fake;
        fake.clipboard.failing_writes = failing;
        PlatformSelection selection(fake.platform());
        EXPECT_EQ(selection.restore_clipboard("back"), failing < 3) << failing;
        EXPECT_EQ(fake.sleeper.naps, std::vector<std::chrono::milliseconds>(std::min(failing, 2), 60ms)) << failing;
    }
}

TEST(ClipboardClear, ALockedClipboardGivesUpAfterThreeAttempts) {
    test::FakeSleeper sleeper;
    int attempts = 0;
    // This clear would succeed only at the sixth attempt, which is never reached: three attempts
    // with two waits between them take 120 ms in total.
    EXPECT_FALSE(clipboard::clear_with_retries([&] { return ++attempts > 5; }, sleeper));
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(sleeper.total(), 120ms);
    attempts = 0;
    EXPECT_TRUE(clipboard::clear_with_retries([&] { return ++attempts == 2; }, sleeper));
}

TEST(ReplaceGate, OneReplacementAtATimeWithAFreshCancelFlag) {
    ReplaceGate gate;
    ASSERT_TRUE(gate.try_enter());
    const auto first = gate.cancel_flag();
    EXPECT_FALSE(gate.try_enter());
    // A refused entry must leave the flag alone. If it put a new one in place, cancel() would no
    // longer reach the job that is already running.
    EXPECT_EQ(gate.cancel_flag(), first);
    gate.cancel();
    EXPECT_TRUE(first->load());
    gate.leave();
    ASSERT_TRUE(gate.try_enter());
    const auto second = gate.cancel_flag();
    // Each entry gets a flag object of its own. Resetting the shared one instead would revive a
    // cancelled job that has not yet looked at it.
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->load());
    EXPECT_TRUE(first->load());  // a job that kept the old flag still sees its cancellation
}

}  // namespace
}  // namespace vellumary
