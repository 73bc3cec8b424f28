/*
 * Checks the log of a frame's input events and how it stays in step with ImGui. A widget that
 * consumes an event marks it in the log, and the event must also vanish from what ImGui reports in
 * that same frame, so several tests ask ImGui before and after within one frame body. Others
 * follow presses, releases and repaint requests over several frames, some with a clock that the
 * test moves by hand.
 */
#include "src/display/toolkit/input.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "src/display/toolkit/headless.h"

namespace vellumary::toolkit {
namespace {

const Modifiers ctrl{.ctrl = true};

TEST(InputLog, ConsumesPressesWithExactModifiersAndRepeatsOnlyWhenAsked) {
    InputLog log;
    // The entries are, in order: a first press, its repeat, a press without Ctrl, a release and
    // another first press. The first call takes entries 0 and 4, the second entry 1, and the third
    // finds nothing left.
    log.reset({KeyEvent{Key::K, ctrl, true, false}, KeyEvent{Key::K, ctrl, true, true}, KeyEvent{Key::K, {}, true, false},
               KeyEvent{Key::K, ctrl, false, false}, KeyEvent{Key::K, ctrl, true, false}});
    EXPECT_EQ(log.consume_key(Key::K, ctrl, false), 2u) << "two first presses in one frame";
    EXPECT_EQ(log.consume_key(Key::K, ctrl, true), 1u) << "the repeat is left for a caller that wants it";
    EXPECT_EQ(log.consume_key(Key::K, ctrl, true), 0u);
    EXPECT_FALSE(log.entries()[2].consumed) << "other modifiers";
    EXPECT_FALSE(log.entries()[3].consumed) << "releases";
}

TEST(InputLog, AConsumedPasteNoLongerReachesTheLibrary) {
    Headless headless;
    std::string seen_before, seen_after;
    headless.frame(
        [&](Ui& ui) {
            // Copied into a string at once, since ImGui's pointer need not outlast the next call.
            seen_before = ImGui::GetClipboardText();
            ui.ctx().input().consume_if([](const InputEvent& e) { return std::holds_alternative<PasteEvent>(e); });
            seen_after = ImGui::GetClipboardText();
        },
        {KeyEvent{Key::V, ctrl, true, false}, PasteEvent{"pasted text"}});
    EXPECT_EQ(seen_before, "pasted text");
    EXPECT_EQ(seen_after, "");
}

TEST(InputLog, AConsumedTextAndKeyAreWithdrawnFromTheLibrary) {
    Headless headless;
    int queued_before = 0, queued_after = 0;
    bool enter_before = false, enter_after = false;
    headless.frame(
        [&](Ui& ui) {
            queued_before = ImGui::GetIO().InputQueueCharacters.Size;
            enter_before = ImGui::IsKeyPressed(static_cast<int>(Key::Enter));
            // Takes just the event whose whole text is "x". The queue held x, y and z, so two
            // characters remain.
            ui.ctx().input().consume_if([](const InputEvent& e) {
                const auto* t = std::get_if<TextEvent>(&e);
                return t && t->text == "x";
            });
            // Enter was already seen as pressed in this frame, so consuming it has to undo the
            // press in ImGui's state, not only mark the log.
            ui.ctx().input().consume_key(Key::Enter, {}, false);
            queued_after = ImGui::GetIO().InputQueueCharacters.Size;
            enter_after = ImGui::IsKeyPressed(static_cast<int>(Key::Enter));
        },
        {TextEvent{"x"}, TextEvent{"yz"}, KeyEvent{Key::Enter, {}, true, false}});
    EXPECT_EQ(queued_before, 3);
    EXPECT_EQ(queued_after, 2);
    EXPECT_TRUE(enter_before);
    EXPECT_FALSE(enter_after);
}

TEST(InputLog, AClickWithinOneFrameReachesTheLibraryOverTwoFrames) {
    Headless headless;
    const Rect target{{10, 10}, {60, 40}};
    std::vector<std::size_t> log_sizes;
    int clicks = 0;
    auto body = [&](Ui& ui) {
        // Noted in each frame to show how the events are spread: the move, then the press, then
        // the release, one a frame.
        log_sizes.push_back(ui.ctx().input().entries().size());
        clicks += ui.interact(target, Id::make("target"), Sense::click_and_focus()).clicked ? 1 : 0;
    };
    headless.frame(body, {PointerMovedEvent{{20, 20}}});
    // Press and release arrive together, but only the press is let through. The release is held
    // back, and the frame asks for another at once.
    auto out = headless.frame(body, {PointerButtonEvent{{20, 20}, PointerButton::Primary, true, {}},
                                     PointerButtonEvent{{20, 20}, PointerButton::Primary, false, {}}});
    ASSERT_TRUE(out.repaint_after.has_value());
    EXPECT_EQ(*out.repaint_after, 0.0) << "the rest of the input is wanted at once";
    // Passes no new events; the release held back from the frame before completes the click.
    headless.frame(body);
    EXPECT_EQ(log_sizes, (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_EQ(clicks, 1);
}

// A person's click: the press lands in one frame, the loop draws the frames it asked for and
// sleeps, and the release lands in a later frame.
TEST(InputLog, APressReleasedAfterTheLoopSleptClicksOnce) {
    struct Case {
        int held_frames;       // frames drawn while the button is down
        double sleep_seconds;  // the loop's sleep before the release arrives
    };
    // The cases run from a short hold to a loop that slept for 5 seconds, and one with no sleep at
    // all.
    for (const Case c : {Case{1, 0.1}, Case{2, 0.3}, Case{6, 0.0}, Case{1, 5.0}}) {
        double now = 0;
        ContextOptions options;
        // The clock reads `now` by reference, so time moves only where the test adds to it, and
        // `now` must outlive the context.
        options.clock = [&] { return now; };
        Headless headless(std::move(options));
        const Rect target{{10, 10}, {60, 40}};
        int clicks = 0;
        bool held = true;
        auto body = [&](Ui& ui) {
            const Response r = ui.interact(target, Id::make("target"), Sense::click_and_focus());
            clicks += r.clicked ? 1 : 0;
            held = r.is_pointer_button_down_on;
        };
        headless.settle(body);
        now += 0.5;
        headless.frame(body, {PointerMovedEvent{{20, 20}}});
        now += 0.5;
        headless.frame(body, {PointerButtonEvent{{20, 20}, PointerButton::Primary, true, {}}});
        for (int i = 0; i < c.held_frames; ++i) {
            // Time passes as at 60 frames a second while the button is held.
            now += 1.0 / 60;
            headless.frame(body);
            EXPECT_TRUE(held) << c.held_frames << " frames held, frame " << i;
        }
        now += c.sleep_seconds;
        headless.frame(body, {PointerButtonEvent{{20, 20}, PointerButton::Primary, false, {}}});
        // Further frames follow the release, so a click reported late or a second time is counted
        // as well.
        headless.settle(body);
        EXPECT_EQ(clicks, 1) << c.held_frames << " frames held, then " << c.sleep_seconds << " s asleep";
    }
}

TEST(InputLog, ARepaintDeadlineIsReportedAndIdleFramesAskForNothing) {
    double now = 0;
    ContextOptions options;
    options.clock = [&] { return now; };
    Headless headless(std::move(options));
    auto idle = [](Ui&) {};
    headless.settle(idle);
    EXPECT_FALSE(headless.frame(idle).repaint_after.has_value());
    auto out = headless.frame([](Ui& ui) { ui.ctx().request_repaint_after(0.6); });
    ASSERT_TRUE(out.repaint_after.has_value());
    // The clock stands still in this test, so the delay comes back exactly as it was asked for.
    EXPECT_DOUBLE_EQ(*out.repaint_after, 0.6);
}


TEST(InputLog, AReplacedEventKeepsItsPlaceAndItsKeyNeverReachesTheLibrary) {
    Headless headless;
    // Starts as true, so the check at the end also fails if the body never ran.
    bool c_pressed = true;
    headless.frame(
        [&](Ui& ui) {
            InputLog& log = ui.ctx().input();
            // Index 1 is the press of C. The new event takes its place between the two texts, not
            // yet consumed, while the appended paste goes to the end as the fourth entry.
            log.replace(1, CopyEvent{});
            log.append(PasteEvent{"appended"});
            c_pressed = ImGui::IsKeyPressed(static_cast<int>(Key::C));
            ASSERT_EQ(log.entries().size(), 4u);
            EXPECT_TRUE(std::holds_alternative<TextEvent>(log.entries()[0].event));
            EXPECT_TRUE(std::holds_alternative<CopyEvent>(log.entries()[1].event));
            EXPECT_FALSE(log.entries()[1].consumed);
            EXPECT_TRUE(std::holds_alternative<TextEvent>(log.entries()[2].event));
            ASSERT_NE(log.paste_text(), nullptr);
            EXPECT_EQ(*log.paste_text(), "appended");
        },
        {TextEvent{"a"}, KeyEvent{Key::C, ctrl, true, false}, TextEvent{"b"}});
    EXPECT_FALSE(c_pressed);
}

TEST(InputLog, AKeyWhosePressAndReleaseWereTakenIsNotStuckForTheLibrary) {
    Headless headless;
    // Takes presses and releases alike, so widgets see neither of them.
    auto take_keys = [](Ui& ui) {
        ui.ctx().input().consume_if([](const InputEvent& e) { return std::holds_alternative<KeyEvent>(e); });
    };
    headless.frame(take_keys, {KeyEvent{Key::V, ctrl, true, false}});
    headless.frame(take_keys, {KeyEvent{Key::V, ctrl, false, false}});
    bool pressed = false;
    bool down = false;
    // ImGui reports a press when a key goes from up to down. Had it missed the release consumed
    // before, V would still count as held and this new press would not show.
    headless.frame(
        [&](Ui&) {
            pressed = ImGui::IsKeyPressed(static_cast<int>(Key::V));
            down = ImGui::IsKeyDown(static_cast<int>(Key::V));
        },
        {KeyEvent{Key::V, {}, true, false}});
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(down);
    headless.frame([&](Ui&) { down = ImGui::IsKeyDown(static_cast<int>(Key::V)); }, {KeyEvent{Key::V, {}, false, false}});
    EXPECT_FALSE(down);
}

TEST(InputLog, APasteHandedToTheLibraryIsTakenOnce) {
    Headless headless;
    std::string first, second;
    headless.frame(
        [&](Ui& ui) {
            const std::string* taken = ui.ctx().input().take_paste();
            first = taken ? *taken : "none";
            // The first call used up the paste, so this one returns null.
            const std::string* again = ui.ctx().input().take_paste();
            second = again ? *again : "none";
        },
        {PasteEvent{"once"}});
    EXPECT_EQ(first, "once");
    EXPECT_EQ(second, "none");
}

}  // namespace
}  // namespace vellumary::toolkit
