// The real application object in a real window on the private display: its tray item read with
// gdbus, a global hot key pressed with xdotool, and where its window ends up.
#include "src/app/state/app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/settings/settings_store.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "support/app_window.h"
#include "support/keyboard_focus.h"
#include "support/loopback_server.h"
#include "support/gdbus.h"
#include "support/process.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

using test::gdbus_call;

// Cuts "333,222" out of a line such as "Position: 333,222 (screen: 0)": the label is 10 characters
// long and the value ends at the next space. Without the label the whole output is returned, so
// that a failed comparison shows what xdotool printed.
std::string window_position(std::uint64_t id) {
    const auto geometry = test::run_process({"xdotool", "getwindowgeometry", std::to_string(id)});
    EXPECT_EQ(geometry.exit_code, 0) << geometry.err;
    const auto at = geometry.out.find("Position: ");
    if (at == std::string::npos) return geometry.out;
    return geometry.out.substr(at + 10, geometry.out.find(' ', at + 10) - at - 10);
}

// Events reach the queue from the tray's and the hot keys' threads.
struct Posted {
    std::mutex mutex;
    std::condition_variable arrived;
    // Counts each event ever posted and does not fall when the queue is drained, so tests compare
    // it with a value read earlier.
    int count = 0;
};

// Holds the window, the application and the queue they share. A test calls open_window and then
// build; a test that needs the tray starts its watcher before both, so that the application finds
// it while starting.
class AppInAWindow : public testing::Test {
protected:
    void SetUp() override {
        // The callback runs on whichever thread posts. It wakes the window so that a waiting frame
        // loop sees the event, then counts it under the lock for wait_for_posts.
        queue = std::make_shared<EventQueue>([this](const AppEvent&) {
            window::wake(*cell);
            std::lock_guard lock(posted.mutex);
            ++posted.count;
            posted.arrived.notify_all();
        });
    }

    void open_window(std::array<int, 2> at, bool hidden = false) {
        toolkit::WindowOptions options;
        options.position = at;
        options.hidden = hidden;
        auto opened = toolkit::Window::open(options);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        window = std::move(*opened);
    }

    StartupRecord record(std::optional<main::WindowPoint> saved, bool minimized) {
        StartupRecord start = test::window_test_start(folder.path(), store);
        // The hot key test presses this same key, so both must change together.
        start.view_state.settings.general.hotkey = "F9";
        // The application posts into the fixture's own queue and cell, which is what makes its
        // events visible to posts and drain.
        start.event_queue = queue;
        start.wake_cell = cell;
        start.key_store = std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>());
        start.saved_position = saved;
        start.start_minimized = minimized;
        return start;
    }

    void build(std::optional<main::WindowPoint> saved = std::nullopt, bool minimized = false) {
        // The update check's own start is tested apart; here it must not reach the outside.
        AppServices services = test::window_test_services(folder.path());
        // The application gets a plain pointer to the window and its context, so the window must
        // be open already and must outlive it.
        app = std::make_unique<App>(window->context(), window.get(), record(saved, minimized), std::move(services));
        // A few frames let the application handle what its start has posted before a test looks at
        // it.
        for (int i = 0; i < 5; ++i) window->step(*app, false);
    }

    int posts() {
        // Other threads write the count, so even a plain read takes the lock.
        std::lock_guard lock(posted.mutex);
        return posted.count;
    }

    bool wait_for_posts(int count) {
        std::unique_lock lock(posted.mutex);
        // The predicate is tested before the first sleep, so an event that came between reading
        // the old count and this call is not lost. After 10 seconds without enough events the
        // result is false.
        return posted.arrived.wait_for(lock, 10s, [&] { return posted.count >= count; });
    }

    void TearDown() override {
        // The application goes first because it still points to the window. Locals of the test
        // body, such as a watcher or a provider, are already gone by now.
        app.reset();
        window.reset();
    }

    test::TempDir folder;
    Posted posted;
    std::shared_ptr<window::WakeCell> cell = std::make_shared<window::WakeCell>();
    std::shared_ptr<EventQueue> queue;
    std::shared_ptr<SettingsStore> store;
    std::unique_ptr<toolkit::Window> window;
    std::unique_ptr<App> app;
};

TEST_F(AppInAWindow, TheTrayMenuReadsShowPreferencesSeparatorQuitAndPostsItsChoices) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    open_window({20, 20});
    build();
    ASSERT_TRUE(app->tray_available());
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    const std::string name = watcher->items().front();

    // Asks for the children of the root item 0 to unlimited depth (-1), with an empty list of
    // names standing for all properties. The type in front of -1 keeps gdbus from taking it for an
    // option.
    const auto layout = gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "int32 -1", "@as []"});
    ASSERT_EQ(layout.exit_code, 0) << layout.err;
    const auto show = layout.out.find("'Show'");
    const auto preferences = layout.out.find("'Preferences'");
    const auto separator = layout.out.find("'separator'");
    const auto quit = layout.out.find("'Quit'");
    // Checking this one position is enough: npos is the largest value, so a missing label further
    // up fails one of the comparisons below.
    ASSERT_NE(quit, std::string::npos) << layout.out;
    EXPECT_LT(show, preferences);
    EXPECT_LT(preferences, separator);
    EXPECT_LT(separator, quit);

    const int before = posts();
    // Item 4 is the entry that posts Quit, as the drained events show.
    ASSERT_EQ(gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"4", "clicked", "<int32 0>", "0"}).exit_code, 0);
    ASSERT_EQ(gdbus_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"10", "10"}).exit_code, 0);
    // The events come from the tray's thread, so a finished gdbus call does not mean that they are
    // in the queue yet.
    ASSERT_TRUE(wait_for_posts(before + 2));
    // The comparison covers the whole queue, so it also fails on an event left over from the
    // start.
    EXPECT_EQ(queue->drain(), (std::vector<AppEvent>{AppEvent{AppEvent::Quit{}}, AppEvent{AppEvent::ShowWindow{}}}));
}

bool viewable(std::uint64_t id) {
    const auto info = test::run_process({"xwininfo", "-id", std::to_string(id)});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    // A window counts as viewable when it and its ancestors are mapped, so a hidden one does not
    // match.
    return info.out.find("Map State: IsViewable") != std::string::npos;
}

// The start posts ShowWindow, and the frames that follow handle it.
TEST_F(AppInAWindow, WithoutANotificationAreaAMinimizedStartShowsItsWindow) {
    // No watcher is started here, so the tray finds no host and a window left hidden could not be
    // reached.
    open_window({20, 20}, true);
    build(std::nullopt, true);
    EXPECT_FALSE(app->tray_available());
    EXPECT_TRUE(viewable(app->window_handle));
    EXPECT_TRUE(app->window_shown->load());
}

TEST_F(AppInAWindow, TheTranslateHotKeyPostsItsAction) {
    test::focus_root_window();
    open_window({20, 20});
    build();
    ASSERT_TRUE(app->hotkey_thread.has_value());
    EXPECT_TRUE(app->hotkey_state.problems.empty());
    (void)queue->drain();
    // The drain above has emptied the queue of start events, but the count keeps its value, so the
    // baseline is read anew.
    const int before = posts();
    ASSERT_EQ(test::run_process({"xdotool", "key", "F9"}).exit_code, 0);
    ASSERT_TRUE(wait_for_posts(before + 1));
    EXPECT_EQ(queue->drain(), std::vector<AppEvent>{AppEvent{AppEvent::RunAction{HotkeyAction::Translate}}});
}

TEST_F(AppInAWindow, ASavedPositionOnAMonitorIsRestoredExactly) {
    open_window({20, 20});
    build(main::WindowPoint{333, 222});
    EXPECT_EQ(window_position(app->window_handle), "333,222");
}

TEST_F(AppInAWindow, APositionOnNoMonitorCentresTheWindowOnThePrimary) {
    open_window({20, 20});
    build(main::WindowPoint{5000, -3000});
    // The centred position follows from the sizes of the private display and of the window;
    // changing either moves these numbers.
    EXPECT_EQ(window_position(app->window_handle), "240,192");
}

TEST_F(AppInAWindow, AMinimizedStartLeavesTheWindowWhereItIs) {
    open_window({61, 47});
    build(main::WindowPoint{333, 222}, true);
    // The window stays where open_window put it: a minimized start does not apply the saved
    // 333,222.
    EXPECT_EQ(window_position(app->window_handle), "61,47");
}

// Returns the icon property as gdbus prints it. The text is only compared with another reading, so
// its format does not matter.
std::string icon_pixels(const std::string& name) {
    const auto result = gdbus_call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                   {"org.kde.StatusNotifierItem", "IconPixmap"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

TEST_F(AppInAWindow, TheTrayShowsAnErrorUntilTheIconIsSetIdleAgain) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    open_window({20, 20});
    build();
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    const std::string name = watcher->items().front();
    const std::string idle = icon_pixels(name);
    app->show_job_error(TranslateError::NoProvider{}, StatusNotice{1, "", ""}, window->context());
    // There is no wait before this reading, so the new icon must be in place when show_job_error
    // returns.
    EXPECT_NE(icon_pixels(name), idle);
    app->set_idle_icon();
    EXPECT_EQ(icon_pixels(name), idle);
}

// Answers every translation request with one short streamed answer, or fails them all.
class AnsweringProvider {
public:
    AnsweringProvider() {
        server.server().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
            // Read anew for each request, so a test can switch between answers and failures while
            // the server runs.
            if (failing.load()) {
                res.status = 500;
                res.set_content("{\"error\":{\"message\":\"down\"}}", "application/json");
                return;
            }
            // The body goes out in the form of an event stream: one chunk with the text, one with
            // the finish reason, then the end mark.
            res.set_content(
                "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Bonjour le monde\"},\"finish_reason\":null}]}\n\n"
                "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n",
                "text/event-stream");
        });
        server.start();
    }

    test::LoopbackServer server;
    // Atomic because the test's thread writes it while the server's threads read it.
    std::atomic<bool> failing{false};
};

TEST_F(AppInAWindow, TheTrayIconIsIdleAfterAnAnswerAndShowsAnErrorAfterAFailure) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    AnsweringProvider provider;
    open_window({20, 20});
    build();
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    const std::string name = watcher->items().front();
    const std::string idle = icon_pixels(name);
    auto& providers = app->view_state.settings.providers;
    // The provider, its address and the model together send the translation to the local server
    // instead of a real one.
    providers.provider_id = "Ollama";
    providers.ollama_server_url = provider.server.url("");
    providers.rows[4].model = "model-1";

    // Starts a translation and runs frames until the job reaches the wanted state, giving up after
    // 100 rounds. The calls below ask for Done, Failed and Done in turn, so the state left by one
    // run does not end the next loop at once.
    const auto translate_until = [&](JobState ended) {
        app->view_state.source_text = "Hello world";
        app->start_translation(window->context(), true, false, false, false);
        for (int i = 0; i < 100 && app->view_state.result.job_state != ended; ++i) {
            // Read before the frame, so that an event posted during it already satisfies the wait
            // below.
            const int before = posts();
            window->step(*app, false);
            // The state is tested again because a finished job may post nothing more, and the wait
            // would then last its full 10 seconds.
            if (app->view_state.result.job_state != ended) (void)wait_for_posts(before + 1);
        }
        return app->view_state.result.job_state == ended;
    };
    ASSERT_TRUE(translate_until(JobState::Done));
    EXPECT_EQ(app->view_state.result_full_text, "Bonjour le monde");
    EXPECT_EQ(icon_pixels(name), idle);

    provider.failing = true;
    ASSERT_TRUE(translate_until(JobState::Failed));
    const std::string error = icon_pixels(name);
    EXPECT_NE(error, idle);

    provider.failing = false;
    ASSERT_TRUE(translate_until(JobState::Done));
    EXPECT_EQ(icon_pixels(name), idle);
}

TEST_F(AppInAWindow, ShowingAHiddenWindowMapsItAndMarksItVisible) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    // With a watcher present the minimized start keeps its window hidden, unlike the start without
    // a notification area above.
    open_window({20, 20}, true);
    build(std::nullopt, true);
    EXPECT_FALSE(viewable(app->window_handle));
    EXPECT_FALSE(app->window_shown->load());
    app->show_window(window->context());
    for (int i = 0; i < 3; ++i) window->step(*app, false);
    EXPECT_TRUE(viewable(app->window_handle));
    EXPECT_TRUE(app->window_shown->load());
}

}  // namespace
}  // namespace vellumary
