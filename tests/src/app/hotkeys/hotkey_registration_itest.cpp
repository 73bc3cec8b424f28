// The registration with the real hotkey thread on the test display: presses through xdotool, a
// chord another client holds, a thread that cannot reach a display.
// Project headers before X11: its macros (None, Bool, ...) would break their declarations.
#include "src/app/hotkeys/hotkey_registration.h"
#include "src/platform/linux/x11.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <string>

#include "support/keyboard_focus.h"
#include "support/process.h"

namespace vellumary::app {
namespace {

// Shared between the queue's callback and the waiting test. The mutex guards count, which only
// grows, so each wait names a running total and not the number of events since the last drain.
struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
};

// Points the program's X connections elsewhere for one scope.
class DisplayOverride {
public:
    // Copies the old value into a string before setenv, which may invalidate the pointer getenv
    // returned. An unset variable leaves saved_ empty, and that tells the destructor to unset it
    // again.
    explicit DisplayOverride(const char* value) {
        if (const char* current = std::getenv("DISPLAY")) saved_ = current;
        ::setenv("DISPLAY", value, 1);
    }
    ~DisplayOverride() {
        if (saved_) {
            ::setenv("DISPLAY", saved_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    DisplayOverride(const DisplayOverride&) = delete;
    DisplayOverride& operator=(const DisplayOverride&) = delete;

private:
    std::optional<std::string> saved_;
};

class HotkeyRegistrationTest : public testing::Test {
protected:
    void SetUp() override { test::focus_root_window(); }

    // The handle is not assignable, so it is put in place.
    bool start_thread() {
        // On failure thread_ stays empty, and register_now() then builds its link over that empty
        // optional.
        if (auto started = start_hotkey_thread(state_, queue_)) thread_.emplace(std::move(*started));
        return thread_.has_value();
    }

    void register_now() {
        ThreadHotkeyLink link(thread_);
        register_hotkeys(state_, inputs_, link, [this] { ++repaints_; });
    }

    bool wait_for_events(int count) {
        std::unique_lock lock(received_->mutex);
        // The predicate is checked under the lock before sleeping, so an event that came earlier
        // counts at once and a spurious wake-up does not. After five seconds without enough events
        // the result is false.
        return received_->arrived.wait_for(lock, std::chrono::seconds(5), [&] { return received_->count >= count; });
    }

    static Hotkey chord(std::string_view text) { return hotkeys::parse(text).value(); }

    // Declared before queue_, whose initializer copies this pointer; the other order would copy it
    // before it is constructed.
    std::shared_ptr<Received> received_ = std::make_shared<Received>();
    // The callback holds its own share of Received and not the fixture, so the counter lives as
    // long as the callback does.
    std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>([r = received_](const AppEvent&) {
        std::lock_guard lock(r->mutex);
        ++r->count;
        r->arrived.notify_all();
    });
    HotkeyRegistration state_;
    HotkeyInputs inputs_;
    int repaints_ = 0;
    // The last member is destroyed first, so the handle goes while the queue and the registration
    // still exist.
    std::optional<HotkeyThread> thread_;
};

TEST_F(HotkeyRegistrationTest, ARegisteredChordPostsItsActionWhenPressed) {
    ASSERT_TRUE(start_thread());
    EXPECT_FALSE(state_.thread_failed);
    // The empty middle text leaves Improve without a chord, which is why two chords are held and
    // not three.
    inputs_.chord_texts = {"F9", "", "Ctrl+Shift+F11"};
    register_now();
    EXPECT_TRUE(state_.problems.empty());
    EXPECT_EQ(state_.held.size(), 2U);

    ASSERT_EQ(test::run_process({"xdotool", "key", "F9"}).exit_code, 0);
    // Waiting before the next press fixes the order of the two events that drain() is compared
    // with.
    ASSERT_TRUE(wait_for_events(1));
    ASSERT_EQ(test::run_process({"xdotool", "key", "ctrl+shift+F11"}).exit_code, 0);
    ASSERT_TRUE(wait_for_events(2));
    EXPECT_EQ(queue_->drain(), (std::vector<AppEvent>{AppEvent::RunAction{HotkeyAction::Translate},
                                                      AppEvent::RunAction{HotkeyAction::TranslateAndReplace}}));

    // While a chord is recorded the keys are the window's: a press of F9 goes nowhere, and once
    // another client can grab F9, the program no longer holds it.
    inputs_.recording = true;
    register_now();
    EXPECT_TRUE(state_.held.empty());
    {
        // The block bounds the second client's life: its grab has to be gone before F9 is
        // registered again below.
        const auto other = x11::open_display();
        ASSERT_NE(other.get(), nullptr);
        XGrabKey(other.get(), XKeysymToKeycode(other.get(), XK_F9), 0, DefaultRootWindow(other.get()), False,
                 GrabModeAsync, GrabModeAsync);
        // XGrabKey only queues a request, and a refused grab arrives later as an error. Zero here
        // means the server accepted it, so no other client held F9.
        EXPECT_EQ(x11::take_error(other.get()), 0);
    }

    inputs_.recording = false;
    register_now();
    ASSERT_EQ(test::run_process({"xdotool", "key", "F9"}).exit_code, 0);
    // Three, although the queue was drained: the count still includes the two earlier presses. A
    // press that leaked through during recording would also show up in the drained list below.
    ASSERT_TRUE(wait_for_events(3));
    EXPECT_EQ(queue_->drain(), (std::vector<AppEvent>{AppEvent::RunAction{HotkeyAction::Translate}}));
}

TEST_F(HotkeyRegistrationTest, AChordAnotherClientGrabbedFirstIsTaken) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F10), ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // Pushes the grab to the server and waits until it is processed. Left in the output buffer, it
    // could lose the race against the hotkey thread started next.
    XSync(other, False);

    ASSERT_TRUE(start_thread());
    inputs_.chord_texts = {"Ctrl+Shift+F8", "Ctrl+Shift+F10", ""};
    register_now();
    EXPECT_EQ(state_.problems, std::vector{HotkeyProblem::taken(HotkeyAction::Improve, chord("Ctrl+Shift+F10"))});
    EXPECT_EQ(repaints_, 1);
    {
        // The map is read under its mutex because the running thread shares it. One entry remains,
        // for Ctrl+Shift+F8, since the refused chord gets none.
        std::lock_guard lock(state_.actions->mutex);
        EXPECT_EQ(state_.actions->by_id.size(), 1U);
    }

    ASSERT_EQ(test::run_process({"xdotool", "key", "ctrl+shift+F8"}).exit_code, 0);
    ASSERT_TRUE(wait_for_events(1));
    EXPECT_EQ(queue_->drain(), std::vector<AppEvent>{AppEvent::RunAction{HotkeyAction::Translate}});
    XCloseDisplay(other);
}

TEST_F(HotkeyRegistrationTest, AThreadWithoutADisplayIsReportedUnavailable) {
    {
        // The override covers only the start of the thread; the old display is back before the
        // registration below.
        const DisplayOverride nowhere(":65000");
        EXPECT_FALSE(start_thread());
    }
    EXPECT_TRUE(state_.thread_failed);
    inputs_.chord_texts = {"F9", "", ""};
    register_now();
    EXPECT_EQ(state_.problems, std::vector{HotkeyProblem::unavailable()});
    EXPECT_EQ(repaints_, 1);
}

}  // namespace
}  // namespace vellumary::app
