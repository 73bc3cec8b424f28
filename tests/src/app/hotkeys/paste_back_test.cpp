/*
 * Drives the paste over a fake clipboard, key sender, window probe and sleeper, and compares the
 * result, the final clipboard and the number of paste chords. A paste puts the translation on the
 * clipboard, makes sure it is there, sends the chord and then gives the user's text back. The
 * table covers the ways this can stop early, and the later tests pin down the pauses and the
 * comparison of line ends.
 */
#include "src/app/hotkeys/paste_back.h"

#include <gtest/gtest.h>

#include "../../platform/fake_platform.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Kind = PasteError::Kind;

// The replacement's clipboard choreography: every outcome, and what the user finds on the
// clipboard afterwards.
TEST(PasteBack, Outcomes) {
    struct Case {
        const char* name;
        std::optional<std::string> clipboard;  // when the paste starts
        std::optional<std::string> previous;   // from before the capture
        // Two failed writes are survived, because the third succeeds. Three use up the attempts,
        // and the next write, which gives the user's text back, works again.
        int failing_writes = 0;
        bool clipboard_turns_crlf = false;
        std::optional<std::string> taken_over;  // another program takes the clipboard on write
        std::optional<keys::KeysError> paste_error;
        bool own_window = false;
        PasteResult expected;
        std::optional<std::string> clipboard_after;
        // Counts the chords attempted: a refused chord still counts as 1, while a paste that stops
        // before the keys has 0.
        int pastes = 1;
    };
    const keys::KeysError refused{keys::KeysError::Kind::EventRefused, {}};
    // The line feed is needed by the CR LF case, which has to find a line end to change.
    const std::string translation = "trans\nlation";
    // The starting clipboard decides what comes back. If it still holds the captured selection, or
    // nothing, the earlier text is restored. If it holds something else, the user copied it
    // meanwhile and that text is restored instead. With no earlier text the translation stays.
    const std::vector<Case> cases{
        {"pasted, user text back", "selection", "user text", 0, false, {}, {}, false, {}, "user text"},
        {"pasted, no earlier text", "selection", std::nullopt, 0, false, {}, {}, false, {}, translation},
        {"user copied meanwhile", "copied meanwhile", "user text", 0, false, {}, {}, false, {}, "copied meanwhile"},
        {"clipboard empty at start", std::nullopt, "user text", 0, false, {}, {}, false, {}, "user text"},
        {"CR LF copy counts as placed", "selection", "user text", 0, true, {}, {}, false, {}, "user text"},
        {"two failed writes then placed", "selection", "user text", 2, false, {}, {}, false, {}, "user text"},
        {"translation never placed", "selection", "user text", 3, false, {}, {}, false,
         std::unexpected(PasteError{Kind::ClipboardNotSet, {}}), "user text", 0},
        {"taken over after the write", "selection", "user text", 0, false, "someone else's", {}, false,
         std::unexpected(PasteError{Kind::ClipboardNotSet, {}}), "someone else's", 0},
        {"paste chord refused", "selection", "user text", 0, false, {}, refused, false,
         std::unexpected(PasteError{Kind::PasteFailed, {}}), "user text"},
        {"no key sender", "selection", "user text", 0, false, {},
         keys::KeysError{keys::KeysError::Kind::Unavailable, "no display"}, false,
         std::unexpected(PasteError{Kind::KeysUnavailable, "no display"}), "user text"},
        {"own window in front", "selection", "user text", 0, false, {}, {}, true,
         std::unexpected(PasteError{Kind::OwnWindow, {}}), "selection", 0},
    };
    for (const auto& c : cases) {
        test::FakePlatform fake;
        fake.clipboard.text = c.clipboard;
        fake.clipboard.failing_writes = c.failing_writes;
        fake.keys.paste_error = c.paste_error;
        if (c.own_window) fake.probe.front = ForegroundWindow{7, test::own_pid};
        fake.clipboard.after_write = [&] {
            // The write that gives the user's text back also runs this hook. Without the check it
            // would be altered too, and the final clipboard would say nothing.
            if (fake.clipboard.text != translation) return;
            if (c.clipboard_turns_crlf) fake.clipboard.text = "trans\r\nlation";
            if (c.taken_over) fake.clipboard.text = c.taken_over;
        };
        PlatformPaste paste(fake.platform());
        // The second argument is the captured selection, which tells a clipboard left by the
        // capture from one the user filled since.
        EXPECT_EQ(paste.paste(translation, "selection", c.previous), c.expected) << c.name;
        EXPECT_EQ(fake.clipboard.text, c.clipboard_after) << c.name;
        EXPECT_EQ(fake.keys.pastes, c.pastes) << c.name;
    }
}

TEST(PasteBack, PausesOfASuccessfulPaste) {
    test::FakePlatform fake;
    fake.clipboard.text = "selection";
    PlatformPaste paste(fake.platform());
    ASSERT_TRUE(paste.paste("translation", "selection", "user text").has_value());
    // The 50 ms come before the chord and the 400 ms after it. The target program reads the
    // clipboard after the chord, so giving the user's text back too early could paste that
    // instead.
    EXPECT_EQ(fake.sleeper.naps, (std::vector<std::chrono::milliseconds>{50ms, 400ms}));
}

TEST(PasteBack, ARefusedChordGivesTheTextBackAtOnce) {
    test::FakePlatform fake;
    fake.clipboard.text = "selection";
    fake.keys.paste_error = keys::KeysError{};
    PlatformPaste paste(fake.platform());
    EXPECT_FALSE(paste.paste("translation", "selection", "user text").has_value());
    // The long pause is missing: after a refused chord no program is going to read the
    // translation, so there is nothing to wait for.
    EXPECT_EQ(fake.sleeper.naps, (std::vector<std::chrono::milliseconds>{50ms}));
    EXPECT_EQ(fake.clipboard.text, "user text");
}

TEST(PasteBack, LineEndComparison) {
    EXPECT_TRUE(app::eq_ignoring_crlf("a\r\nb\r\n", "a\nb\n"));
    EXPECT_TRUE(app::eq_ignoring_crlf("", ""));
    // Only the pair CR LF equals a line feed. A lone CR stays a different character, and below,
    // one CR LF does not match two line feeds.
    EXPECT_FALSE(app::eq_ignoring_crlf("a\rb", "a\nb"));
    EXPECT_FALSE(app::eq_ignoring_crlf("a\r\nb", "a\n\nb"));
}

}  // namespace
}  // namespace vellumary
