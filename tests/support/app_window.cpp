/*
 * Opens the App in a real window for a test and drives it from the calling thread. `open_app`
 * opens the window, loads the settings from the test's folder, lets the caller adjust the start
 * and the services, and then makes the App on the window's context. After that `pump` steps
 * frames, `click` pumps while the button is held, and `record` and `pixel` read back what was
 * drawn. These need an `open_app` that returned an empty text, since window and App are null
 * before it.
 */
#include "support/app_window.h"

#include <stdexcept>
#include <thread>

#include "src/app/state/default_view.h"

namespace vellumary::test {

StartupRecord window_test_start(const std::filesystem::path& folder, std::shared_ptr<SettingsStore>& store) {
    StartupRecord start;
    store = SettingsStore::load(folder / "settings.v2.json");
    // As the program starts: the editable settings come from the file the test prepared.
    start.view_state = app::default_view_state(app::default_view());
    // The view and the bridge below both take their snapshot from this store, so they begin with
    // the same settings.
    start.view_state.settings = app::initial_state(store->snapshot());
    auto& general = start.view_state.settings.general;
    general.hotkey = "";
    general.improve_hotkey = "";
    general.replace_hotkey = "";
    start.settings_bridge.emplace(SettingsBridge::start(store, store->snapshot()));
    start.theme_preference = main::ThemeChoice::Light;
    return start;
}

AppServices window_test_services(const std::filesystem::path& folder) {
    AppServices services;
    services.update_runtime = []() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::not_supported));
    };
    services.data_folder = [folder] { return std::optional(folder); };
    return services;
}

toolkit::WindowOptions top_left_window(int width, int height) {
    toolkit::WindowOptions options;
    options.position = std::array<int, 2>{0, 0};
    options.width = width;
    options.height = height;
    return options;
}

std::string WindowedApp::open_app(const toolkit::WindowOptions& options, const Adjust& adjust,
                                  toolkit::ContextOptions context) {
    auto opened = toolkit::Window::open(options, std::move(context));
    if (!opened) return opened.error();
    window = std::move(*opened);
    StartupRecord start = window_test_start(folder.path(), store);
    start.event_queue = queue;
    // The queue's callback wakes this same cell, which is how a posted event reaches the window.
    start.wake_cell = cell;
    AppServices services = window_test_services(folder.path());
    // Runs after the defaults are set, so an adjustment can replace them, the queue and the cell
    // included.
    if (adjust) adjust(start, services);
    app = std::make_unique<App>(window->context(), window.get(), std::move(start), std::move(services));
    return {};
}

bool WindowedApp::pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // When the loop ends, the condition still decides the result, so a window that closes in
        // the frame that fulfils it counts as success.
        if (!window->step(*app, false)) {
            running = false;
            return done();
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, because the condition may have come true during the last sleep; with a
    // limit of zero this is the only check.
    return done();
}

void WindowedApp::click(toolkit::Vec2 at, std::chrono::milliseconds hold) {
    // The condition passed to `pump` never holds, so frames are drawn for the whole hold unless
    // the loop ends.
    const bool clicked = hold_click(window->native_id(), static_cast<int>(at.x), static_cast<int>(at.y), hold,
                                    [this](std::chrono::milliseconds held) { pump([] { return false; }, held); });
    // The benchmarks share this fixture without the test framework; a test reports the exception.
    if (!clicked) throw std::runtime_error("no XTest on the display");
}

const toolkit::AccessRecord* WindowedApp::record(std::string_view label) const {
    // The first match wins when labels repeat. The pointer leads into the context's records, so
    // use it before pumping again.
    for (const auto& r : window->context().access().records()) {
        if (r.label == label) return &r;
    }
    return nullptr;
}

std::array<std::uint8_t, 3> WindowedApp::pixel(int x, int y) const {
    const auto rgba = window->read_pixels(x, y, 1, 1);
    return {rgba[0], rgba[1], rgba[2]};
}

}  // namespace vellumary::test
