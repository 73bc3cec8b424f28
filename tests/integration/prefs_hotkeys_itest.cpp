// The General tab's hot-key card and voice card in the real App, in a real window, through the real
// `hotkeys` thread: recording a chord, what another X client can then grab, the warnings, and the
// speech choices as the settings file keeps them.
// Project and test headers before X11: its macros (None, Bool, ...) would break their declarations.
#include <gtest/gtest.h>

#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "support/app_window.h"
#include "support/process.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Another X client: its key grabs on the root window and whether the server refused them.
class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    [[nodiscard]] bool open() const { return display_ != nullptr; }
    // True when the server let this client grab the key with exactly these modifiers.
    [[nodiscard]] bool grab(KeySym key, unsigned modifiers) {
        refused_ = false;
        XErrorHandler previous = XSetErrorHandler(&OtherClient::on_error);
        XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !refused_;
    }

private:
    static int on_error(Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess) refused_ = true;
        return 0;
    }
    static inline bool refused_ = false;  // only ever read right after this client's own XSync
    Display* display_;
};

class HotkeyCardWindow : public testing::Test, protected test::WindowedApp {
protected:
    void SetUp() override {
        ASSERT_EQ(open_app(test::top_left_window(800, window_height)), "");
        pump([] { return false; }, 300ms);
        // Without a window manager the keys go to the window under the pointer.
        xdotool({"mousemove", "--window", id(), "400", "300"});
        xdotool({"key", "ctrl+comma"});
        ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Preferences; }));
    }

    void TearDown() override {
        app.reset();
        window.reset();
    }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return WindowedApp::pump(done, limit);
    }

    std::string id() const { return std::to_string(window->native_id()); }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }

    // Scrolls the preferences until the control is inside the window, then clicks its middle.
    bool click(std::string_view label) {
        for (int wheel = 0; wheel < 60; ++wheel) {
            pump([&] { return record(label) != nullptr; }, 300ms);
            const auto* r = record(label);
            if (r != nullptr && r->rect.min.y > 120 && r->rect.max.y < window_height - 10) {
                WindowedApp::click(r->rect.center());
                return !HasFatalFailure();
            }
            const bool below = r == nullptr || r->rect.min.y > 120;
            if (test::run_process({"xdotool", "mousemove", "--window", id(), "400", "400", "click", below ? "5" : "4"})
                    .exit_code != 0) {
                return false;
            }
        }
        return false;
    }

    // The chords the `hotkeys` thread holds after its last answer.
    std::size_t held() const { return app->hotkey_state.held.size(); }
    SettingsView& settings() { return app->view_state.settings; }
    Settings saved() const {
        const auto file = folder.path() / "settings.v2.json";
        if (!std::filesystem::exists(file)) return Settings{};
        return SettingsStore::load(file)->snapshot();
    }

    static constexpr int window_height = 1000;
};

TEST_F(HotkeyCardWindow, ARecordedChordIsHeldByTheHotkeysThreadAndEscapeKeepsIt) {
    OtherClient other;
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(click("Quick presets: F9"));
    ASSERT_TRUE(pump([&] { return settings().general.hotkey == "F9" && held() == 1; }));

    ASSERT_TRUE(click("Translate F9"));
    ASSERT_TRUE(pump([&] { return settings().recording_slot == 0; }));
    EXPECT_TRUE(pump([&] { return held() == 0; })) << "no chord is held while a slot records";
    xdotool({"key", "ctrl+alt+t"});
    ASSERT_TRUE(pump([&] { return settings().general.hotkey == "Ctrl+Alt+T"; }));
    EXPECT_EQ(settings().recording_slot, no_recording_slot);
    ASSERT_TRUE(pump([&] { return held() == 1; }));

    EXPECT_FALSE(other.grab(XK_t, ControlMask | Mod1Mask)) << "the program holds Ctrl+Alt+T";
    EXPECT_TRUE(other.grab(XK_F9, 0)) << "F9 was given back";

    ASSERT_TRUE(click("Translate Ctrl+Alt+T"));
    ASSERT_TRUE(pump([&] { return settings().recording_slot == 0; }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pump([&] { return settings().recording_slot == no_recording_slot; }));
    EXPECT_EQ(settings().general.hotkey, "Ctrl+Alt+T");
    EXPECT_EQ(app->view_state.screen, Screen::Preferences) << "the first Escape only ends the recording";
    EXPECT_TRUE(pump([&] { return held() == 1; }));
    EXPECT_TRUE(pump([&] { return saved().hotkey == "Ctrl+Alt+T"; }, 8s)) << "written after the quiet period";
}

TEST_F(HotkeyCardWindow, AChordAnotherClientHoldsIsWarnedAboutUnderItsSlot) {
    OtherClient other;
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.grab(XK_space, ControlMask | Mod1Mask));
    ASSERT_TRUE(click("Quick presets: Ctrl+Alt+Space"));
    ASSERT_TRUE(pump([&] { return settings().general.hotkey == "Ctrl+Alt+Space"; }));
    const std::string taken = "Ctrl+Alt+Space is already used by another application: choose another combination.";
    ASSERT_TRUE(pump([&] { return record(taken) != nullptr; }));
    EXPECT_GT(record(taken)->rect.min.y, record("Translate Ctrl+Alt+Space")->rect.max.y);
    EXPECT_LT(record(taken)->rect.max.y, record("Improve Not assigned")->rect.min.y);
}

TEST_F(HotkeyCardWindow, CtrlVIsReservedForPasting) {
    ASSERT_TRUE(click("Improve Not assigned"));
    ASSERT_TRUE(pump([&] { return settings().recording_slot == 1; }));
    xdotool({"key", "ctrl+v"});
    const std::string reserved =
        "Ctrl+V is reserved: the application uses it to copy and paste. The previous shortcut was kept.";
    ASSERT_TRUE(pump([&] { return record(reserved) != nullptr; }));
    EXPECT_EQ(settings().recording_slot, no_recording_slot);
    EXPECT_EQ(settings().general.improve_hotkey, "");
}

// Pressed and released before the window draws again, a clipboard chord reaches the recording as a
// copy or cut event with no key held any more: the chord's own modifiers decide it.
TEST_F(HotkeyCardWindow, QuickCopyAndCutChordsAreRecordedByTheirOwnModifiers) {
    ASSERT_TRUE(click("Improve Not assigned"));
    ASSERT_TRUE(pump([&] { return settings().recording_slot == 1; }));
    xdotool({"key", "--delay", "0", "ctrl+c"});
    const std::string reserved =
        "Ctrl+C is reserved: the application uses it to copy and paste. The previous shortcut was kept.";
    EXPECT_TRUE(pump([&] { return record(reserved) != nullptr; }));
    EXPECT_EQ(settings().recording_slot, no_recording_slot);
    EXPECT_EQ(settings().general.improve_hotkey, "");

    ASSERT_TRUE(click("Improve Not assigned"));
    ASSERT_TRUE(pump([&] { return settings().recording_slot == 1; }));
    xdotool({"key", "--delay", "0", "ctrl+x"});
    EXPECT_TRUE(pump([&] { return settings().general.improve_hotkey == "Ctrl+X"; })) << settings().general.improve_hotkey;
    EXPECT_EQ(settings().recording_slot, no_recording_slot);

    ASSERT_TRUE(click("Translate and replace Not assigned"));
    ASSERT_TRUE(pump([&] { return settings().recording_slot == 2; }));
    xdotool({"key", "--delay", "0", "shift+Delete"});
    EXPECT_TRUE(pump([&] { return settings().general.replace_hotkey == "Shift+Delete"; }))
        << settings().general.replace_hotkey;
    EXPECT_EQ(settings().recording_slot, no_recording_slot);
    EXPECT_EQ(settings().general.improve_hotkey, "Ctrl+X");
}

TEST_F(HotkeyCardWindow, TheDictationTierIsSaved) {
    ASSERT_TRUE(click("Free"));
    const auto free_saved = [&] {
        const VoiceChoice stt = saved().speech.stt;
        return stt.tier == VoiceTier::Free && stt.engine == "ollama" && stt.model.empty();
    };
    EXPECT_TRUE(pump(free_saved, 8s));
    ASSERT_TRUE(click("Paid"));
    const auto paid_saved = [&] {
        const VoiceChoice stt = saved().speech.stt;
        return stt.tier == VoiceTier::Paid && stt.engine == "openai" && stt.model == "gpt-transcribe";
    };
    EXPECT_TRUE(pump(paid_saved, 8s));
}

}  // namespace
}  // namespace vellumary
