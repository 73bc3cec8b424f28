// The whole program as a user meets it: a prepared data folder and a stored key, the window and
// the tray on the private desktop, a sentence typed and translated by a loopback provider that
// streams on the test's signal, the copy shortcut, and the tray menu's Quit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/settings/settings_store.h"
#include "support/gdbus.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/scripted_provider.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"
#include "support/window_pixels.h"
#include "x_wait.h"

// Last: the X headers define names that the others use.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view stored_key = "sk-product-test";
constexpr test::Rgb accent{0x44, 0x68, 0xd6};

std::optional<std::uint64_t> program_window() {
    const auto found = test::run_process({"xdotool", "search", "--name", "^Vellumary$"});
    if (found.exit_code != 0 || found.out.empty()) return std::nullopt;
    return std::stoull(found.out.substr(0, found.out.find('\n')));
}

// Another X client asks for F9 without modifiers on the root window; the server refuses it while
// the program holds the grab.
bool f9_grab_refused() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    static bool refused = false;
    refused = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(display, XKeysymToKeycode(display, XK_F9), 0, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return refused;
}

// The result's text box of an 800 × 640 window with the cards side by side, below its first line
// (where the watermark stands while it is empty).
constexpr int result_left = 445;
constexpr int result_top = 131;
constexpr int result_right = 757;
constexpr int result_bottom = 510;

class Product : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        write_settings();
        const auto stored = test::run_process({"secret-tool", "store", "--label=OpenAICompatible.Vellumary", "service",
                                               "Vellumary", "user", "OpenAICompatible"},
                                              std::string(stored_key));
        ASSERT_EQ(stored.exit_code, 0) << stored.err;
    }

    void TearDown() override {
        provider.stop();
        server.stop();
        (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", "OpenAICompatible"});
    }

    void write_settings() {
        std::filesystem::create_directories(folder());
        const auto store = SettingsStore::load(folder() / "settings.v2.json");
        const std::string origin = server.url("");
        const auto written = store->update([&](Settings& settings) {
            settings.default_provider = "OpenAICompatible";
            ProviderConfig& compatible = settings.providers["OpenAICompatible"];
            compatible.model = "test-model";
            compatible.base_url = origin + "/v1";
            compatible.key_host = origin;
            compatible.has_api_key = true;
            settings.onboarding_offered = true;
            settings.interface_language = "en";
            settings.default_target_language = "de";
            settings.auto_translate_on_clipboard = false;
            settings.preconnect = false;
            settings.theme_variant = "Dark";
            settings.window_width = 800;
            settings.window_height = 640;
        });
        ASSERT_TRUE(written.has_value());
    }

    [[nodiscard]] std::filesystem::path folder() const { return home.path() / "Vellumary"; }

    [[nodiscard]] std::size_t result_ink(std::uint64_t window) const {
        const auto pixels = test::read_window_pixels(window);
        // The dark theme writes the answer in light ink; the watermark is dimmer.
        return pixels ? pixels->brighter(170, result_left, result_top, result_right, result_bottom) : 0;
    }

    test::TempDir home;
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
    test::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    test::ScopedEnv language{"LANGUAGE", std::nullopt};
    test::ScopedEnv all{"LC_ALL", std::nullopt};
    // The GL driver is unloaded at the window's end and leaves blocks behind that nothing can
    // free; the program's own memory is checked by the tests that run the App in process.
    test::ScopedEnv leaks{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"};
    test::LoopbackServer server;
    test::ScriptedProvider provider{server};
};

TEST_F(Product, TypedTextIsTranslatedStreamedCopiedKeptInTheHistoryAndTheTrayQuits) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    test::ChildProcess program({VELLUMARY_PROGRAM});
    ASSERT_TRUE(program.started());

    std::optional<std::uint64_t> window;
    ASSERT_TRUE(test::eventually([&] { return (window = program_window()).has_value(); }, 20s));
    ASSERT_TRUE(watcher->wait_for_items(1, 20s));
    EXPECT_TRUE(test::eventually(f9_grab_refused, 10s));

    // The source editor takes the typing once clicked; there is no window manager to give the
    // window the keyboard on a click, so the test does.
    const std::string id = std::to_string(*window);
    ASSERT_TRUE(test::eventually([&] { return test::read_window_pixels(*window).has_value(); }, 10s));
    const auto keep_picture = [&](std::string_view name = "vellumary-product-window.ppm") {
        const auto file = std::filesystem::temp_directory_path() / name;
        if (const auto pixels = test::read_window_pixels(*window)) pixels->write_ppm(file);
        return file;
    };
    ASSERT_EQ(test::run_process({"xdotool", "windowfocus", "--sync", id}).exit_code, 0);
    ASSERT_EQ(test::run_process({"xdotool", "mousemove", "--window", id, "200", "200", "click", "1"}).exit_code, 0);
    ASSERT_EQ(test::run_process({"xdotool", "type", "--delay", "30", "Good morning, world"}).exit_code, 0);

    // Translate is the accent-coloured button of the source card's bottom row once there is text.
    std::optional<test::PixelPoint> translate;
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto pixels = test::read_window_pixels(*window);
            return pixels && (translate = pixels->centre_of(accent, 6, 20, 480, 378, 580)).has_value();
        },
        10s))
        << "no Translate button; the window is in " << keep_picture();
    const std::size_t empty_ink = result_ink(*window);
    ASSERT_EQ(test::run_process({"xdotool", "mousemove", "--window", id, std::to_string(translate->x),
                                 std::to_string(translate->y), "click", "1"})
                  .exit_code,
              0);

    ASSERT_TRUE(provider.wait_for_requests(1))
        << "no request after a click at " << translate->x << "," << translate->y << "; the window is in "
        << keep_picture();
    const auto received = provider.received(0);
    EXPECT_EQ(received.authorization, "Bearer " + std::string(stored_key));
    EXPECT_NE(received.body.find("Good morning, world"), std::string::npos) << received.body;
    EXPECT_NE(received.body.find("\"test-model\""), std::string::npos) << received.body;

    provider.send(0, test::sse_piece("Guten Morgen,"));
    std::size_t first_ink = 0;
    ASSERT_TRUE(test::eventually([&] { return (first_ink = result_ink(*window)) > empty_ink; }, 10s))
        << "no ink for the first piece; the window is in " << keep_picture();
    provider.send(0, test::sse_piece(" Welt und alle, die darin wohnen"));
    std::size_t second_ink = 0;
    EXPECT_TRUE(test::eventually([&] { return (second_ink = result_ink(*window)) > first_ink; }, 10s))
        << first_ink << " then " << second_ink << "; the window is in " << keep_picture();
    provider.send(0, "");

    // The copy shortcut hands over exactly the streamed text.
    const std::string streamed = "Guten Morgen, Welt und alle, die darin wohnen";
    std::string copied;
    ASSERT_TRUE(test::eventually(
        [&] {
            (void)test::run_process({"xdotool", "key", "--window", id, "ctrl+shift+c"});
            copied = test::run_process({"xclip", "-o", "-selection", "clipboard"}).out;
            return copied == streamed;
        },
        10s))
        << copied;

    // The tray menu's Quit (item 4) ends the program normally.
    const std::string name = watcher->items().front();
    ASSERT_EQ(test::gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"4", "clicked", "<int32 0>", "0"})
                  .exit_code,
              0);
    EXPECT_EQ(program.wait(), 0);

    const std::string history = test::read_file(folder() / "history.v2.json");
    EXPECT_NE(history.find(streamed), std::string::npos) << history;
    const std::string log = test::read_file(folder() / "logs-v2" / "Vellumary.log");
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
}

}  // namespace
}  // namespace vellumary
