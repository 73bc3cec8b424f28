// The real program on the private desktop beyond a typed translation: the hot key that brings a
// window from the tray with another program's selection translated, the close button that hides
// to the tray or quits, a first start on a French desktop, a session without any bus, and starts
// under a window manager that frames the window.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>

#include "core/providers/catalog.h"
#include "core/settings/settings_store.h"
#include "support/drag_source.h"
#include "support/gdbus.h"
#include "support/process.h"
#include "support/program_rig.h"
#include "support/selection_client.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"
#include "support/window_manager.h"
#include "support/window_manager_messages.h"
#include "support/window_pixels.h"
#include "x_wait.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view stored_key = "sk-desktop-test";

// The accent of the primary buttons, enabled or not: far more blue than red.
std::size_t accent_pixels(const test::WindowPixels& pixels, int x0, int y0, int x1, int y1) {
    std::size_t found = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const test::Rgb at = pixels.at(x, y);
            if (at.b > at.r + 50) ++found;
        }
    }
    return found;
}

// The assistant's Next button stands at the bottom right, where the main screen shows only its
// Quit text; the main screen's Translate button closes the source card at the bottom left.
bool assistant_shown(const test::WindowPixels& pixels) {
    return accent_pixels(pixels, 700, 580, 790, 625) > 200 && accent_pixels(pixels, 20, 480, 378, 580) == 0;
}
bool main_screen_shown(const test::WindowPixels& pixels) {
    return accent_pixels(pixels, 700, 580, 790, 625) == 0 && accent_pixels(pixels, 20, 480, 378, 580) > 200;
}

class ProgramOnTheDesktop : public test::ProgramRun {
protected:
    void prepare(const std::function<void(Settings&)>& adjust = {}) {
        ASSERT_TRUE(test::write_prepared_settings(folder(), server.url(""), adjust));
        ASSERT_TRUE(store_key(stored_key));
    }

    [[nodiscard]] static bool visible(std::uint64_t window) {
        return test::window_mapped(window) && test::program_window(true) == window;
    }

    // The program's own way to end a running copy.
    [[nodiscard]] static int quit_request() { return test::run_process({VELLUMARY_PROGRAM, "--quit"}).exit_code; }
};

TEST_F(ProgramOnTheDesktop, TheHotKeyBringsTheWindowFromTheTrayWithTheSelectionTranslated) {
    prepare([](Settings& settings) { settings.auto_translate_on_clipboard = true; });
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    test::ChildProcess program({VELLUMARY_PROGRAM, "--minimized"});
    ASSERT_TRUE(program.started());
    std::optional<std::uint64_t> window;
    ASSERT_TRUE(test::eventually([&] { return (window = test::program_window()).has_value(); }, 20s));
    ASSERT_TRUE(watcher->wait_for_items(1, 20s));
    ASSERT_TRUE(test::eventually(test::f9_grab_refused, 30s));
    EXPECT_FALSE(test::window_mapped(*window));

    test::SelectionClient editor("Good morning, world");
    ASSERT_TRUE(editor.wait_until_focused());
    ASSERT_EQ(test::run_process({"xdotool", "key", "F9"}).exit_code, 0);

    ASSERT_TRUE(provider.wait_for_requests(1)) << "no request after F9";
    const auto received = provider.received(0);
    EXPECT_NE(received.body.find("Good morning, world"), std::string::npos) << received.body;
    EXPECT_EQ(received.authorization, "Bearer " + std::string(stored_key));
    EXPECT_EQ(editor.copies(), 1);
    ASSERT_TRUE(test::eventually([&] { return visible(*window); }, 10s));
    // On the screen, centred since no position was saved, not where the start for the tray parked it.
    const auto screen = test::screen_size();
    ASSERT_TRUE(screen);
    std::optional<test::WindowGeometry> placed;
    EXPECT_TRUE(test::eventually(
        [&] {
            placed = test::window_geometry(*window);
            return placed && placed->x == (screen->width - 800) / 2 && placed->y == (screen->height - 640) / 2;
        },
        10s))
        << (placed ? placed->x : -1) << "," << (placed ? placed->y : -1);
    ASSERT_TRUE(test::eventually([&] { return test::read_window_pixels(*window).has_value(); }, 10s));
    stream_answer(*window, 0);

    EXPECT_EQ(quit_request(), 0);
    EXPECT_EQ(program.wait(), 0);
    const std::string history = test::read_file(folder() / "history.v2.json");
    EXPECT_NE(history.find("Good morning, world"), std::string::npos) << history;
    EXPECT_NE(history.find(test::streamed_answer), std::string::npos) << history;
}

TEST_F(ProgramOnTheDesktop, WithATrayTheCloseButtonHidesTheWindowAndTheTrayBringsItBack) {
    prepare();
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    test::ChildProcess program({VELLUMARY_PROGRAM});
    ASSERT_TRUE(program.started());
    const auto window = wait_for_window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(watcher->wait_for_items(1, 20s));
    ASSERT_TRUE(visible(*window));

    ASSERT_TRUE(test::send_delete_window(*window));
    ASSERT_TRUE(test::eventually([&] { return !test::window_mapped(*window); }, 10s));
    // Still the same window: the program ran on behind its tray icon.
    EXPECT_EQ(test::program_window(), window);

    const std::string name = watcher->items().front();
    ASSERT_EQ(
        test::gdbus_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"10", "10"}).exit_code, 0);
    EXPECT_TRUE(test::eventually([&] { return visible(*window); }, 10s));

    EXPECT_EQ(quit_request(), 0);
    EXPECT_EQ(program.wait(), 0);
}

// Without a notification area a hidden window could never be reached again.
TEST_F(ProgramOnTheDesktop, WithoutATrayTheCloseButtonEndsTheProgram) {
    prepare();
    for (const bool for_the_tray : {false, true}) {
        SCOPED_TRACE(for_the_tray ? "started for the tray" : "started in the open");
        std::vector<std::string> argv{VELLUMARY_PROGRAM};
        if (for_the_tray) argv.emplace_back("--minimized");
        test::ChildProcess program(argv);
        ASSERT_TRUE(program.started());
        std::optional<std::uint64_t> window;
        ASSERT_TRUE(test::eventually(
            [&] { return (window = test::program_window(true)).has_value() && test::window_mapped(*window); }, 20s));
        // On the screen, where it can be read back, not where a start for the tray parks it.
        EXPECT_TRUE(test::eventually([&] { return test::read_window_pixels(*window).has_value(); }, 10s));
        ASSERT_TRUE(test::send_delete_window(*window));
        EXPECT_EQ(program.wait(), 0);
        EXPECT_FALSE(test::program_window().has_value());
    }
}

// A logout sends SIGTERM; a terminal's Ctrl+C and hang-up send SIGINT and SIGHUP. Each ends the
// program as the tray's Quit does, though a tray is there to hide the window in: the window moved
// just before is in the settings, which the writer would only have written after a quiet spell.
TEST_F(ProgramOnTheDesktop, ATerminatingSignalEndsTheProgramAsTheTraysQuitDoes) {
    prepare();
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    struct Case {
        int signal;
        const char* name;
        std::array<int, 2> corner;
    };
    std::size_t runs = 0;
    for (const Case& c : {Case{SIGTERM, "SIGTERM", {60, 50}}, Case{SIGINT, "SIGINT", {90, 70}}, Case{SIGHUP, "SIGHUP", {120, 40}}}) {
        SCOPED_TRACE(c.name);
        ++runs;
        test::ChildProcess program({VELLUMARY_PROGRAM});
        ASSERT_TRUE(program.started());
        const auto window = wait_for_window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(watcher->wait_for_items(runs, 20s));
        // The program's own placement is over once it shows the main screen.
        ASSERT_TRUE(test::eventually(
            [&] {
                const auto pixels = test::read_window_pixels(*window);
                return pixels && main_screen_shown(*pixels);
            },
            10s));
        ASSERT_TRUE(test::type_into_source(*window, "x"));
        ASSERT_TRUE(test::eventually([&] { return test::translate_button(*window).has_value(); }, 10s))
            << "the typed text never showed; the window is in " << test::keep_picture(*window, "vellumary-typed.ppm");
        const auto moved = test::run_process({"xdotool", "windowmove", "--sync", std::to_string(*window),
                                              std::to_string(c.corner[0]), std::to_string(c.corner[1])});
        ASSERT_EQ(moved.exit_code, 0) << moved.err;
        // The server tells the program of the move before the key that follows it, so once the
        // emptied editor shows, a frame has seen the window where it now stands.
        ASSERT_EQ(test::run_process({"xdotool", "key", "BackSpace"}).exit_code, 0);
        ASSERT_TRUE(test::eventually(
            [&] {
                const auto pixels = test::read_window_pixels(*window);
                return pixels && main_screen_shown(*pixels) && !test::translate_button(*window);
            },
            10s))
            << "the key after the move never showed; the window is in " << test::keep_picture(*window, "vellumary-moved.ppm");
        ASSERT_EQ(::kill(program.pid(), c.signal), 0);
        // Killed by the signal's default action, the program would end with no status of its own.
        EXPECT_EQ(program.wait(), 0);
        const Settings saved = SettingsStore::load(folder() / "settings.v2.json")->snapshot();
        EXPECT_EQ(saved.window_x, std::optional<double>(c.corner[0]));
        EXPECT_EQ(saved.window_y, std::optional<double>(c.corner[1]));
    }
}

// A drag source that is gone before the program answers it: the answer names a window that no
// longer exists, an error on the window's own X connection, which is harmless. The window goes on
// taking input, and "--quit" and SIGTERM end the program with its own exit as always.
TEST_F(ProgramOnTheDesktop, ADragSourceGoneBeforeItsAnswerLeavesTheProgramWorking) {
    prepare();
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal == 0 ? "--quit" : "SIGTERM");
        test::ChildProcess program({VELLUMARY_PROGRAM});
        ASSERT_TRUE(program.started());
        const auto window = wait_for_window();
        ASSERT_TRUE(window);
        test::DragSource source({});
        ASSERT_TRUE(source.ready());
        source.position_and_vanish(*window, 200, 200);
        const auto logged = [&] {
            return test::read_file(folder() / "logs-v2" / "Vellumary.log").find("X error 3 of request") != std::string::npos;
        };
        EXPECT_TRUE(test::eventually(logged, 10s)) << "the answer to the vanished source met no error";
        ASSERT_TRUE(test::type_into_source(*window, "x"));
        EXPECT_TRUE(test::eventually([&] { return test::translate_button(*window).has_value(); }, 10s))
            << "the window no longer takes input; it is in " << test::keep_picture(*window, "vellumary-vanished-drag.ppm");
        if (signal == 0) {
            EXPECT_EQ(quit_request(), 0);
        } else {
            ASSERT_EQ(::kill(program.pid(), signal), 0);
        }
        // The program's own exit, not the end that a hung window would get from its watch.
        EXPECT_EQ(program.wait(), 0);
    }
}

TEST_F(ProgramOnTheDesktop, AFirstStartOnAFrenchDesktopIsLightCentredAndOpensTheAssistant) {
    test::TempDir fresh;
    test::ScopedEnv own_home{"HOME", fresh.path().string()};
    test::ScopedEnv no_config{"XDG_CONFIG_HOME", std::nullopt};
    test::ScopedEnv no_data{"XDG_DATA_HOME", std::nullopt};
    test::ScopedEnv no_cache{"XDG_CACHE_HOME", std::nullopt};
    test::ScopedEnv french{"LANG", "fr_FR.UTF-8"};
    for (const ProviderInfo& each : catalog::PROVIDERS) {
        (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", std::string(each.id)});
    }
    test::ChildProcess program({VELLUMARY_PROGRAM});
    ASSERT_TRUE(program.started());
    const auto window = wait_for_window();
    ASSERT_TRUE(window);

    const auto geometry = test::window_geometry(*window);
    const auto screen = test::screen_size();
    ASSERT_TRUE(geometry && screen);
    EXPECT_EQ(geometry->width, 800);
    EXPECT_EQ(geometry->height, 640);
    EXPECT_NEAR(geometry->x, (screen->width - 800) / 2, 1);
    EXPECT_NEAR(geometry->y, (screen->height - 640) / 2, 1);

    // No key is stored for any provider, so the assistant takes the window.
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto pixels = test::read_window_pixels(*window);
            return pixels && assistant_shown(*pixels);
        },
        10s))
        << "no assistant; the window is in " << test::keep_picture(*window, "vellumary-first-start.ppm");
    const auto pixels = test::read_window_pixels(*window);
    ASSERT_TRUE(pixels);
    // The light theme: a pale surface from edge to edge, dark ink only here and there.
    const std::size_t pale = pixels->brighter(150, 0, 0, pixels->width(), pixels->height());
    EXPECT_GT(pale, static_cast<std::size_t>(pixels->width() * pixels->height()) * 9 / 10) << pale;

    ASSERT_EQ(test::run_process({"xdotool", "windowfocus", "--sync", std::to_string(*window)}).exit_code, 0);
    ASSERT_EQ(test::run_process({"xdotool", "key", "Escape"}).exit_code, 0);
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto now = test::read_window_pixels(*window);
            return now && main_screen_shown(*now);
        },
        10s))
        << "the assistant stayed; the window is in " << test::keep_picture(*window, "vellumary-after-escape.ppm");

    EXPECT_EQ(quit_request(), 0);
    EXPECT_EQ(program.wait(), 0);
}

// The keyboard is in the source editor from the start: typing and Ctrl+Enter translate, no click,
// even when the typing begins the moment the window can be seen.
TEST_F(ProgramOnTheDesktop, TypingAtOnceAfterTheStartTranslatesWithoutAClick) {
    prepare();
    test::ChildProcess program({VELLUMARY_PROGRAM});
    ASSERT_TRUE(program.started());
    const auto window = wait_for_window(60s);
    ASSERT_TRUE(window);
    const std::string id = std::to_string(*window);
    // Without a window manager nothing hands the window the keyboard; a focus alone is no click.
    ASSERT_EQ(test::run_process({"xdotool", "windowfocus", "--sync", id}).exit_code, 0);
    ASSERT_EQ(test::run_process({"xdotool", "type", "--delay", "30", "Good evening, world"}).exit_code, 0);
    ASSERT_EQ(test::run_process({"xdotool", "key", "ctrl+Return"}).exit_code, 0);
    ASSERT_TRUE(provider.wait_for_requests(1)) << "no request; the window is in "
                                               << test::keep_picture(*window, "vellumary-typed-at-once.ppm");
    const auto received = provider.received(0);
    EXPECT_NE(received.body.find("Good evening, world"), std::string::npos) << received.body;
    stream_answer(*window, 0);
    EXPECT_EQ(quit_request(), 0);
    EXPECT_EQ(program.wait(), 0);
}

// The saved corner is the frame's: every start under a window manager puts the frame back there,
// rather than the client area, which would climb by a title bar each time.
TEST_F(ProgramOnTheDesktop, UnderAWindowManagerEveryStartOpensWhereTheLastOneEnded) {
    const test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    constexpr std::array corner{300, 200};
    prepare([&](Settings& settings) {
        settings.window_x = corner[0];
        settings.window_y = corner[1];
    });
    for (int start = 1; start <= 3; ++start) {
        test::ChildProcess program({VELLUMARY_PROGRAM});
        ASSERT_TRUE(program.started());
        const auto window = wait_for_window(60s);
        ASSERT_TRUE(window) << "start " << start;
        std::optional<std::array<int, 2>> framed;
        EXPECT_TRUE(test::eventually([&] { return (framed = test::frame_corner(*window)) == corner; }, 10s))
            << "start " << start << ": the frame stands at "
            << (framed ? std::to_string((*framed)[0]) + "," + std::to_string((*framed)[1]) : std::string("no frame"));
        const auto extents = test::frame_extents(*window);
        ASSERT_TRUE(extents);
        EXPECT_GT((*extents)[2], 0) << "openbox draws a title bar";
        EXPECT_EQ(quit_request(), 0);
        EXPECT_EQ(program.wait(), 0);
        const Settings saved = SettingsStore::load(folder() / "settings.v2.json")->snapshot();
        EXPECT_EQ(saved.window_x, corner[0]) << "start " << start;
        EXPECT_EQ(saved.window_y, corner[1]) << "start " << start;
    }
}

// On a screen smaller than the window the whole frame stays in the work area, title bar and the
// bottom row alike: at a first start and with a saved geometry larger than the screen. It needs a
// desktop of its own, an 800 × 600 screen under openbox, which its CTest entry starts.
TEST_F(ProgramOnTheDesktop, OnASmallScreenTheWholeFrameStaysInView) {
    const auto screen = test::screen_size();
    ASSERT_TRUE(screen);
    if (screen->width != 800 || screen->height != 600) GTEST_SKIP() << "runs on the 800 x 600 desktop of its CTest entry";
    ASSERT_TRUE(test::window_manager_running());
    const std::function<void(Settings&)> saved_larger = [](Settings& settings) {
        settings.window_x = 300;
        settings.window_y = 200;
        settings.window_width = 900;
        settings.window_height = 700;
    };
    for (const bool first_start : {true, false}) {
        if (!first_start) prepare(saved_larger);
        test::ChildProcess program({VELLUMARY_PROGRAM});
        ASSERT_TRUE(program.started());
        // Found once mapped: a window partly off the screen has no picture to read.
        std::optional<std::uint64_t> window;
        ASSERT_TRUE(test::eventually([&] { return (window = test::program_window(true)).has_value(); }, 60s));
        std::string seen = "no frame";
        const auto in_view = [&] {
            const auto corner = test::frame_corner(*window);
            const auto extents = test::frame_extents(*window);
            const auto client = test::window_geometry(*window);
            if (!corner || !extents || !client) return false;
            const int right = (*corner)[0] + (*extents)[0] + client->width + (*extents)[1];
            const int bottom = (*corner)[1] + (*extents)[2] + client->height + (*extents)[3];
            seen = std::to_string((*corner)[0]) + "," + std::to_string((*corner)[1]) + " to " + std::to_string(right) +
                   "," + std::to_string(bottom);
            return (*extents)[2] > 0 && (*corner)[0] >= 0 && (*corner)[1] >= 0 && right <= 800 && bottom <= 600;
        };
        EXPECT_TRUE(test::eventually(in_view, 10s)) << (first_start ? "first start" : "saved geometry") << ": " << seen;
        EXPECT_EQ(quit_request(), 0);
        EXPECT_EQ(program.wait(), 0);
    }
}

// No tray and no keyring: a provider that needs no key still serves.
TEST_F(ProgramOnTheDesktop, WithoutAnyBusAProviderWithoutKeyStillTranslates) {
    ASSERT_TRUE(test::write_prepared_settings(folder(), server.url(""), [](Settings& settings) {
        ProviderConfig& compatible = settings.providers["OpenAICompatible"];
        compatible.has_api_key = false;
        compatible.key_host.reset();
        // Keys that cannot be read keep the assistant away, so the main screen stays.
        settings.onboarding_offered = false;
    }));
    test::ScopedEnv dead_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()};
    test::ChildProcess program({VELLUMARY_PROGRAM});
    ASSERT_TRUE(program.started());
    const auto window = wait_for_window();
    ASSERT_TRUE(window);
    // The hot key is taken once the window's first frames have run.
    ASSERT_TRUE(test::eventually(test::f9_grab_refused, 30s));

    ASSERT_NO_FATAL_FAILURE(translate_typed(*window, "Good morning, world"));
    const auto received = provider.received(0);
    EXPECT_EQ(received.authorization, "");
    EXPECT_NE(received.body.find("Good morning, world"), std::string::npos) << received.body;
    stream_answer(*window, 0);

    // No tray on a missing bus, so the close button ends the program.
    ASSERT_TRUE(test::send_delete_window(*window));
    EXPECT_EQ(program.wait(), 0);
    const std::string log = test::read_file(folder() / "logs-v2" / "Vellumary.log");
    EXPECT_NE(log.find("no tray icon"), std::string::npos) << log;
    EXPECT_NE(log.find("the first-launch assistant stays away"), std::string::npos) << log;
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
}

}  // namespace
}  // namespace vellumary
