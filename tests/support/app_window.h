// What the tests that run the App in a real window give it: a start without global hot keys whose
// settings live in the test's folder, and services that never reach the update server.
#pragma once

#include <chrono>
#include <filesystem>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/window.h"
#include "src/services/window_wake.h"
#include "support/pointer_click.h"
#include "support/temp_dir.h"

namespace vellumary::test {

// The settings file in `folder` opened into `store` and shown in the view, the three hot keys
// cleared (another test may hold them), and the light theme.
[[nodiscard]] StartupRecord window_test_start(const std::filesystem::path& folder,
                                              std::shared_ptr<SettingsStore>& store);

// The system's services except the update check, with the data folder at `folder`.
[[nodiscard]] AppServices window_test_services(const std::filesystem::path& folder);

// A window of this size at the top left of the screen.
[[nodiscard]] toolkit::WindowOptions top_left_window(int width = 800, int height = 640);

// The App in a real window, started by `window_test_start` with `window_test_services`, its
// posted events waking the window. Destroyed App first, then the window.
class WindowedApp {
public:
    // Changes the start and the services before the App is made.
    using Adjust = std::function<void(StartupRecord&, AppServices&)>;

    // Opens the window and makes the App in it; the window's error text, empty once both stand.
    // `context` gives the window's context its outputs (a way to the clipboard, say).
    [[nodiscard]] std::string open_app(const toolkit::WindowOptions& options, const Adjust& adjust = {},
                                       toolkit::ContextOptions context = {});
    // Steps frames until the condition holds or the time is up; false once the loop ended.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // A primary click at this point of the window, held for `hold` while the window draws its frames.
    void click(toolkit::Vec2 at, std::chrono::milliseconds hold = default_click_hold);
    // The control with this accessible label in the last frame, or null.
    [[nodiscard]] const toolkit::AccessRecord* record(std::string_view label) const;
    // The red, green and blue of a pixel of the last kept frame.
    [[nodiscard]] std::array<std::uint8_t, 3> pixel(int x, int y) const;

    TempDir folder;
    std::shared_ptr<window::WakeCell> cell = std::make_shared<window::WakeCell>();
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>([cell = cell](const AppEvent&) { window::wake(*cell); });
    std::shared_ptr<SettingsStore> store;
    std::unique_ptr<toolkit::Window> window;
    std::unique_ptr<App> app;
    bool running = true;  // false once a step ended the loop
};

}  // namespace vellumary::test
