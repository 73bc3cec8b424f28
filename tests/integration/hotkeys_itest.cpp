// The hotkey thread against the real X server: grabs, presses through xdotool, refusals.
// Project headers before X11: its macros (None, Bool, ...) would break their declarations.
#include "src/platform/clipboard.h"
#include "src/platform/hotkey_thread.h"
#include "src/platform/selection.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <condition_variable>

#include "support/keyboard_focus.h"
#include "support/process.h"
#include "support/selection_client.h"

namespace vellumary {
namespace {

// Checks the hot-key thread against a real X server: which chords it can grab, what it answers for
// them and which events a press brings. The fixture shares actions_, which maps chord ids to
// actions, and queue_ with the thread; a posted event raises the count in Received and wakes
// wait_for_events. A test sends a set of chords with request, compares the reply bytes, fills
// by_id where it expects events, presses through xdotool and drains the queue. A second X
// connection plays the other program that holds a chord or finds it free.
struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
};

class HotkeyThreadTest : public testing::Test {
protected:
    void SetUp() override { test::focus_root_window(); }

    // Takes only text that parses and has a platform chord, since both results are dereferenced.
    HotkeyChord chord(std::string_view text) {
        const auto hotkey = hotkeys::parse(text);
        EXPECT_TRUE(hotkey.has_value()) << text;
        const auto result = hotkey_chord(*hotkey);
        EXPECT_TRUE(result.has_value()) << text;
        return *result;
    }

    // `count` is the total since the test began: draining the queue does not lower it, so a second
    // press waits for 2. The predicate also catches an event that came before the wait. Gives
    // false after five seconds.
    bool wait_for_events(int count) {
        std::unique_lock lock(received_->mutex);
        return received_->arrived.wait_for(lock, std::chrono::seconds(5), [&] { return received_->count >= count; });
    }

    std::shared_ptr<Received> received_ = std::make_shared<Received>();
    // The callback owns a share of the state, so a post from the hot-key thread never meets a
    // destroyed mutex.
    std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>([r = received_](const AppEvent&) {
        std::lock_guard lock(r->mutex);
        ++r->count;
        r->arrived.notify_all();
    });
    std::shared_ptr<HotkeyActions> actions_ = std::make_shared<HotkeyActions>();
};

TEST_F(HotkeyThreadTest, AGrabbedChordFiresWhenPressed) {
    auto thread = HotkeyThread::start(actions_, queue_);
    ASSERT_TRUE(thread.has_value());
    const auto translate = chord("Ctrl+Shift+F9");
    const auto replace = chord("Shift+F11");
    const auto reply = thread->request({translate, replace});
    // One byte for each chord, in the order asked; 0 means registered.
    ASSERT_EQ(reply, (std::vector<uint8_t>{0, 0}));
    {
        // The map is shared with the running hot-key thread, hence the lock; it is filled before
        // the first press so that the id finds its action.
        std::lock_guard lock(actions_->mutex);
        actions_->by_id = {{translate.id, HotkeyAction::Translate}, {replace.id, HotkeyAction::TranslateAndReplace}};
    }

    ASSERT_EQ(test::run_process({"xdotool", "key", "ctrl+shift+F9"}).exit_code, 0);
    ASSERT_TRUE(wait_for_events(1));
    ASSERT_EQ(test::run_process({"xdotool", "key", "shift+F11"}).exit_code, 0);
    ASSERT_TRUE(wait_for_events(2));
    const std::vector<AppEvent> expected{AppEvent::RunAction{HotkeyAction::Translate},
                                         AppEvent::RunAction{HotkeyAction::TranslateAndReplace}};
    EXPECT_EQ(queue_->drain(), expected);
    EXPECT_GT(HotkeyThread::last_tick(), 0U);

    // Caps Lock on does not hide the chord.
    ASSERT_EQ(test::run_process({"xdotool", "key", "Caps_Lock", "ctrl+shift+F9", "Caps_Lock"}).exit_code, 0);
    ASSERT_TRUE(wait_for_events(3));
    EXPECT_EQ(queue_->drain(), (std::vector<AppEvent>{AppEvent::RunAction{HotkeyAction::Translate}}));

    // After an empty request the chord no longer belongs to the program.
    EXPECT_EQ(thread->request({}), std::vector<uint8_t>{});
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F9), ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // Forces the server to answer the grab here. A refusal would come back as a BadAccess error,
    // on which Xlib's default handler ends the process.
    XSync(other, False);
    XCloseDisplay(other);
}

TEST_F(HotkeyThreadTest, AChordHeldByAnotherClientIsRefusedAndTheOthersRegister) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F10), ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // The grab must have reached the server before the thread asks for the same chord on its own
    // connection.
    XSync(other, False);

    auto thread = HotkeyThread::start(actions_, queue_);
    ASSERT_TRUE(thread.has_value());
    const auto reply = thread->request({chord("F8"), chord("Shift+F10"), chord("Ctrl+F7")});
    // The 1 stands in the place of Shift+F10; the refusal stops neither the chord before it nor
    // the one after it.
    EXPECT_EQ(reply, (std::vector<uint8_t>{0, 1, 0}));
    // The same set again: unregistered and registered anew.
    EXPECT_EQ(thread->request({chord("F8"), chord("Ctrl+F7")}), (std::vector<uint8_t>{0, 0}));
    // Closing a connection frees its grabs, so the chord refused above can now be registered.
    XCloseDisplay(other);
    EXPECT_EQ(thread->request({chord("Shift+F10")}), std::vector<uint8_t>{0});
}

TEST_F(HotkeyThreadTest, AKeyTheKeyboardLacksIsNoKeyNotTaken) {
    // The private display's keymap has no F13.
    Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    // Gives 0 when no key carries the symbol. The test makes sense only on such a keymap, so this
    // is checked first.
    const KeyCode f13 = XKeysymToKeycode(own, XK_F13);
    XCloseDisplay(own);
    ASSERT_EQ(f13, 0);

    auto thread = HotkeyThread::start(actions_, queue_);
    ASSERT_TRUE(thread.has_value());
    // The missing key stands in the middle, to show that the chords on both sides still register.
    EXPECT_EQ(thread->request({chord("Ctrl+F8"), chord("F13"), chord("Shift+F7")}),
              (std::vector<uint8_t>{hotkey_reply::registered, hotkey_reply::no_key, hotkey_reply::registered}));
}

// The user lets go of the modifiers before the chord's key: the copy the program then sends must
// reach the window in front, not the hotkey grab.
TEST_F(HotkeyThreadTest, TheChordsKeyStillDownDoesNotSwallowTheCopy) {
    test::SelectionClient editor("words under the cursor");
    ASSERT_TRUE(editor.wait_until_focused());
    auto thread = HotkeyThread::start(actions_, queue_);
    ASSERT_TRUE(thread.has_value());
    const auto translate = chord("Ctrl+Shift+F9");
    ASSERT_EQ(thread->request({translate}), std::vector<uint8_t>{0});
    {
        std::lock_guard lock(actions_->mutex);
        actions_->by_id = {{translate.id, HotkeyAction::Translate}};
    }

    ASSERT_EQ(test::run_process({"xdotool", "keydown", "ctrl+shift+F9"}).exit_code, 0);
    ASSERT_TRUE(wait_for_events(1));
    EXPECT_EQ(queue_->drain(), (std::vector<AppEvent>{AppEvent::RunAction{HotkeyAction::Translate}}));
    // F9 stays down. In X a key grab that has fired keeps the keyboard until its key goes up, so
    // unless the program lets go earlier, the keys of the copy would come back to it.
    ASSERT_EQ(test::run_process({"xdotool", "keyup", "ctrl+shift"}).exit_code, 0);
    // A different text, so that old clipboard content cannot pass for the copied words.
    ASSERT_TRUE(clipboard::write_text("earlier clipboard"));
    PlatformSelection selection(ReplacePlatform::system());
    const auto captured = selection.capture();
    // Released before the result is checked: a failed assertion would otherwise leave the key down
    // on the display for later tests.
    ASSERT_EQ(test::run_process({"xdotool", "keyup", "F9"}).exit_code, 0);
    ASSERT_TRUE(captured.has_value()) << static_cast<int>(captured.error().kind);
    EXPECT_EQ(captured->text, "words under the cursor");
    EXPECT_EQ(editor.copies(), 1);

    // The key went up elsewhere; pressing the chord again is a new press.
    ASSERT_EQ(test::run_process({"xdotool", "key", "ctrl+shift+F9"}).exit_code, 0);
    ASSERT_TRUE(wait_for_events(2));
    // Exactly one new event: neither holding F9 during the capture nor releasing it counted as a
    // press.
    EXPECT_EQ(queue_->drain(), (std::vector<AppEvent>{AppEvent::RunAction{HotkeyAction::Translate}}));
}

TEST_F(HotkeyThreadTest, ReleasingTheHandleEndsTheThreadAndFreesItsChords) {
    {
        // The handle is dropped at the end of this block, and the next thread asks for the same
        // chord at once, so the grab must be gone by then.
        auto thread = HotkeyThread::start(actions_, queue_);
        ASSERT_TRUE(thread.has_value());
        ASSERT_EQ(thread->request({chord("Ctrl+Shift+F12")}), std::vector<uint8_t>{0});
    }
    auto again = HotkeyThread::start(actions_, queue_);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->request({chord("Ctrl+Shift+F12")}), std::vector<uint8_t>{0});
}

}  // namespace
}  // namespace vellumary
