#include "support/app_window.h"

#include "src/app/default_view.h"

namespace vellumary::test {

StartupRecord window_test_start(const std::filesystem::path& folder, std::shared_ptr<SettingsStore>& store) {
    StartupRecord start;
    start.view_state = app::default_view_state(app::default_view());
    auto& general = start.view_state.settings.general;
    general.hotkey = "";
    general.improve_hotkey = "";
    general.replace_hotkey = "";
    store = SettingsStore::load(folder / "settings.v2.json");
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

}  // namespace vellumary::test
