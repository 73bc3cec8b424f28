// The App's hot keys end to end on the private display: the real hot-key thread takes a press from
// xdotool, the capture reads another client's selection (or the clipboard xclip set), and the
// replace chord pastes a loopback provider's translation over the selection while the window stays
// in the tray; the App's own engine records it in the history file.
#include "src/app/state/app.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

#include "core/base/paths.h"
#include "core/history/history_store.h"
#include "core/settings/settings_store.h"
#include "src/platform/clipboard.h"
#include "support/app_window.h"
#include "support/engine_fixture.h"
#include "support/keyboard_focus.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/program_rig.h"
#include "support/selection_client.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"
#include "support/window_manager_messages.h"
#include "x_wait.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Drives a real App, its hot-key thread and a loopback provider through key presses sent by
// xdotool. SetUp starts the server and the event queue, build opens a window and puts the App on
// top of them, and TearDown takes the App, the window and the server down in that order. What the
// App's threads post lands in queue_, whose callback wakes the window through cell_. handle_until
// drains that queue inside a frame and passes chosen events to App::on_event, while step_until
// runs the App's own frames instead. A test presses a key, pumps one of the two loops until a
// counter or a state changes, then compares.
constexpr std::size_t ollama = 4;

// Builds one server-sent event, ended by its blank line. Both arguments go in as they are: `text`
// must already be valid inside a JSON string, and `finish` is raw JSON, so a word needs its own
// quotes, as in "\"stop\"", while the default gives a bare null.
std::string piece(std::string_view text, std::string_view finish = "null") {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":{}}}]}}\n\n",
                       text, finish);
}

// Runs one body inside a frame of the window.
class FrameBody final : public toolkit::WindowApp {
public:
    explicit FrameBody(std::function<void(toolkit::Context&)> body) : body_(std::move(body)) {}
    // Called from Window::step, so the body gets the live context that App::on_event and
    // App::dispatch take.
    void update(toolkit::Context& context) override { body_(context); }

private:
    std::function<void(toolkit::Context&)> body_;
};

// Asks the X server through xwininfo instead of trusting the App's own flag. The label is 11
// characters long, so the value starts at `at + 11` and ends before the newline: "Map State:
// IsUnMapped" gives "IsUnMapped". Without the label the whole output is returned, and a failed
// comparison then shows it.
std::string map_state(uint64_t window) {
    const auto info = test::run_process({"xwininfo", "-id", std::to_string(window)});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    const auto at = info.out.find("Map State: ");
    if (at == std::string::npos) return info.out;
    return info.out.substr(at + 11, info.out.find('\n', at) - at - 11);
}

// A test must call build before it touches app_ or window_; each test has a fixture of its own, so
// the counters start at zero.
class HotkeysInTheApp : public testing::Test {
protected:
    void SetUp() override {
        test::focus_root_window();
        network_ = test::own_network(test::quick_client_settings());
        ASSERT_TRUE(network_.client);
        server_.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
                // Four writes make up the answer: two pieces of text that join to "Bonjour le
                // monde", an empty piece that carries the finish reason, and the end mark of the
                // stream.
                for (const std::string& p : {piece("Bonjour"), piece(" le monde"), piece("", "\"stop\""),
                                             std::string("data: [DONE]\n\n")}) {
                    sink.write(p.data(), p.size());
                }
                sink.done();
                // done() ends the chunked body; returning false here would make httplib treat the
                // answer as broken off.
                return true;
            });
        });
        server_.start();
        // The callback holds its own share of the wake cell, so the cell lives as long as the
        // queue, whichever thread posts.
        queue_ = std::make_shared<EventQueue>([cell = cell_](const AppEvent&) { window::wake(*cell); });
    }

    // Also runs after a failed assertion, so app_ may still be null when build stopped early.
    void TearDown() override {
        // The replacement's thread lets go of the gate last; nothing of it may outlive the network.
        if (app_) {
            EXPECT_TRUE(test::eventually([&] { return !app_->replace_state->busy(); }, 10s));
        }
        // The App was given a plain pointer to the window, so it has to go first.
        app_.reset();
        window_.reset();
        server_.stop();
    }

    // The App in a window of its own: F9 translates, F10 replaces; the local provider answers.
    void build(bool in_tray, bool copy_on_hotkey) {
        toolkit::WindowOptions options;
        options.position = {20, 20};
        // Goes together with start_minimized below: the window starts unmapped and the App is told
        // that it starts that way.
        options.hidden = in_tray;
        auto opened = toolkit::Window::open(options);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        window_ = std::move(*opened);

        StartupRecord start = test::window_test_start(folder_.path(), store_);
        auto& general = start.view_state.settings.general;
        general.hotkey = "F9";
        general.replace_hotkey = "F10";
        general.auto_copy_on_hotkey = copy_on_hotkey;
        // Off, because the tests change the clipboard themselves and only the hot key may act on
        // it.
        general.auto_translate_on_clipboard = false;
        auto& providers = start.view_state.settings.providers;
        providers.provider_id = "Ollama";
        providers.ollama_server_url = server_.url("");
        // `rows` is reached by position, so the index must point at the row of the provider chosen
        // by id above.
        providers.rows[ollama].model = "model-1";
        start.event_queue = queue_;
        start.wake_cell = cell_;
        start.start_minimized = in_tray;

        AppServices services = test::window_test_services(folder_.path());
        services.engine = test::loopback_seams(network_);
        app_ = std::make_unique<App>(window_->context(), window_.get(), std::move(start), std::move(services));
        ASSERT_TRUE(app_->hotkey_thread.has_value());
        // No problems here means that the grabs of F9 and F10 both went through, so a later press
        // cannot fail for that reason.
        ASSERT_TRUE(app_->hotkey_state.problems.empty());
        for (int i = 0; i < 5; ++i) window_->step(*app_, false);
    }

    // Hands what was posted to the App inside a frame, as the frame logic does, until `done` holds.
    bool handle_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        FrameBody frame([this](toolkit::Context& context) {
            for (AppEvent& event : queue_->drain()) {
                std::visit([&](auto& e) { deliver(context, std::move(e)); }, event.value);
            }
        });
        // The condition is checked after the frame, so an event counted there has also been
        // handled by the App when `done` sees it.
        return test::eventually([&] {
            window_->step(frame, false);
            return done();
        }, limit);
    }

    // Instantiated for each kind of event in the variant; only three kinds reach the App, the rest
    // are dropped. An F9 press takes two rounds: RunAction makes the App start the capture, then
    // SelectionCaptured raises captures_ to 1 and brings the text into the view state.
    template <typename Event>
    void deliver(toolkit::Context& context, Event event) {
        if constexpr (std::is_same_v<Event, AppEvent::RunAction> || std::is_same_v<Event, AppEvent::SelectionCaptured> ||
                      std::is_same_v<Event, AppEvent::ReplaceEnded>) {
            if constexpr (std::is_same_v<Event, AppEvent::SelectionCaptured>) ++captures_;
            if constexpr (std::is_same_v<Event, AppEvent::ReplaceEnded>) ++replacements_reported_;
            app_->on_event(context, std::move(event));
        }
    }

    static void press(const char* key) { ASSERT_EQ(test::run_process({"xdotool", "key", key}).exit_code, 0); }

    // Steps the App's own frames until `done` holds.
    bool step_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        // Needed where the App must notice changed settings or a window message by itself;
        // handle_until runs a different frame body and would not do that.
        return test::eventually([&] {
            window_->step(*app_, false);
            return done();
        }, limit);
    }

    // The preferences record the translate chord, `hide` sends the window to the tray, and F9
    // from another client must translate that client's selection all the same.
    void hide_while_recording(const std::function<void()>& hide) {
        // Started before the App and kept until the end, so that the App finds a tray to hide in.
        const auto watcher = test::StatusNotifierWatcher::start();
        ASSERT_TRUE(watcher);
        build(false, true);
        ASSERT_TRUE(app_->tray_available());
        // Tries the grab as another client: a refusal shows that the App holds F9 on the server,
        // whatever its own state says.
        ASSERT_TRUE(test::f9_grab_refused());
        app_->view_state.settings.recording_slot = 0;
        ASSERT_TRUE(step_until([&] { return app_->hotkey_state.held.empty(); }));
        ASSERT_FALSE(test::f9_grab_refused());  // released while the chord records

        hide();
        ASSERT_TRUE(step_until([&] { return !app_->window_shown->load(); }));
        // Hiding has to end the recording as well; otherwise the chords would stay released and F9
        // would do nothing from the tray.
        EXPECT_EQ(app_->view_state.settings.recording_slot, no_recording_slot);
        EXPECT_TRUE(step_until(test::f9_grab_refused));

        test::SelectionClient editor("words marked in the tray");
        ASSERT_TRUE(editor.wait_until_focused());
        press("F9");
        EXPECT_TRUE(handle_until([&] { return captures_ == 1; }));
        EXPECT_EQ(app_->view_state.source_text, "words marked in the tray");
    }

    // Members are destroyed from the last to the first, so the App and the window go before the
    // queue, the network and the folder they use.
    test::TempDir folder_;
    test::OwnNetwork network_;
    test::LoopbackServer server_;
    std::shared_ptr<window::WakeCell> cell_ = std::make_shared<window::WakeCell>();
    std::shared_ptr<EventQueue> queue_;
    std::shared_ptr<SettingsStore> store_;
    std::unique_ptr<toolkit::Window> window_;
    std::unique_ptr<App> app_;
    int captures_ = 0;
    int replacements_reported_ = 0;
};

TEST_F(HotkeysInTheApp, TheTranslateKeyBringsTheSelectionIntoTheSourceUntrimmed) {
    build(false, true);
    test::SelectionClient editor("  the words I marked \n");
    ASSERT_TRUE(editor.wait_until_focused());
    // The clipboard gets a different text, so a capture that took it instead of the marked words
    // would fail the comparison.
    ASSERT_TRUE(clipboard::write_text("the user's own clipboard"));

    press("F9");
    EXPECT_TRUE(handle_until([&] { return captures_ == 1; }));
    EXPECT_EQ(app_->view_state.source_text, "  the words I marked \n");
    EXPECT_EQ(editor.copies(), 1);
    EXPECT_TRUE(app_->window_shown->load());
}

TEST_F(HotkeysInTheApp, WithoutTheCopyTheClipboardAnotherProgramSetIsTaken) {
    build(false, false);
    test::SelectionClient editor("not this");
    ASSERT_TRUE(editor.wait_until_focused());
    // With -quiet xclip stays in the foreground and serves the clipboard itself, so the process
    // must live until the capture has read the text.
    test::ChildProcess xclip({"xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"},
                             " from xclip\t");
    // xclip takes the clipboard some time after it starts; a press before that could capture older
    // content.
    ASSERT_TRUE(test::eventually([] { return clipboard::read_text() == " from xclip\t"; }));

    press("F9");
    EXPECT_TRUE(handle_until([&] { return captures_ == 1; }));
    EXPECT_EQ(app_->view_state.source_text, " from xclip\t");
    // The focused client had a selection too, but was never asked to copy it.
    EXPECT_EQ(editor.copies(), 0);
}

TEST_F(HotkeysInTheApp, TheReplaceKeyPastesTheTranslationWhileTheWindowStaysInTheTray) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    build(true, true);
    ASSERT_TRUE(app_->tray_available());
    ASSERT_EQ(map_state(app_->window_handle), "IsUnMapped");
    // Text before, inside and after the selection: only the middle part may change, which gives
    // "Say: Bonjour le monde." below.
    test::SelectionClient editor("Say: ", "hello world", ".");
    ASSERT_TRUE(editor.wait_until_focused());

    press("F10");
    ASSERT_TRUE(handle_until([&] { return editor.pastes() == 1; }));
    EXPECT_EQ(editor.text(), "Say: Bonjour le monde.");
    // The gate can stay busy for a moment after the paste has arrived, so its release is waited
    // for.
    EXPECT_TRUE(test::eventually([&] { return !app_->replace_state->busy(); }));
    // Frames for what the App's engine posts after recording: nothing of it brings the window out.
    EXPECT_FALSE(handle_until([] { return false; }, 300ms));
    // A replacement that worked reports nothing; a ReplaceEnded event would have been counted in
    // the frames above.
    EXPECT_EQ(replacements_reported_, 0);
    EXPECT_EQ(map_state(app_->window_handle), "IsUnMapped");
    EXPECT_FALSE(app_->window_shown->load());

    const std::filesystem::path history = folder_.path() / paths::history_file;
    std::vector<HistoryEntry> entries;
    EXPECT_TRUE(test::eventually([&] {
        // Each try opens a new store on the file, so it sees what has reached the disk and not
        // what the App holds in memory.
        entries = HistoryStore(HistoryPlaces{history, std::nullopt, false}).snapshot();
        return !entries.empty();
    }));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].source_text, "hello world");
    EXPECT_EQ(entries[0].translated_text, "Bonjour le monde");
    EXPECT_EQ(entries[0].provider, "Ollama");
}


TEST_F(HotkeysInTheApp, TheCloseButtonWhileAChordRecordsGivesTheHotKeysBack) {
    // Takes the route of a window manager: the request arrives as a message, and the App's next
    // frames act on it.
    hide_while_recording([&] { ASSERT_TRUE(test::send_delete_window(window_->native_id())); });
}

TEST_F(HotkeysInTheApp, TheHideCommandWhileAChordRecordsGivesTheHotKeysBack) {
    hide_while_recording([&] {
        // dispatch needs the context of a running frame, so the command is sent from a frame body
        // and is done when step returns.
        FrameBody frame([&](toolkit::Context& context) { app_->dispatch(context, {UiMessage{UiMessage::HideWindow{}}}); });
        window_->step(frame, false);
    });
}

// A chord whose key the keyboard lacks is the keyboard's limit, not another program's claim;
// the other chords are held all the same.
TEST_F(HotkeysInTheApp, AChordOfAKeyTheKeyboardLacksIsReportedAsNoKey) {
    build(false, true);
    // Changed in the running App: its next frames must see the new chord and ask for the grabs
    // again.
    app_->view_state.settings.general.improve_hotkey = "F13";
    const auto f13 = hotkeys::parse("F13");
    ASSERT_TRUE(f13);
    const std::vector<app::HotkeyProblem> expected{app::HotkeyProblem::no_key(HotkeyAction::Improve, *f13)};
    EXPECT_TRUE(step_until([&] { return app_->hotkey_state.problems == expected; }, 5s))
        << (app_->hotkey_state.problems.empty() ? -1 : static_cast<int>(app_->hotkey_state.problems[0].kind));
    // The two are F9 and F10; the chord without a key is not counted as held.
    EXPECT_EQ(app_->hotkey_state.held.size(), 2U);
    EXPECT_TRUE(test::f9_grab_refused());
}

}  // namespace
}  // namespace vellumary
