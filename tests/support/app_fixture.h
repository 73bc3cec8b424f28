// A headless App for tests: services that touch no display, bus or network, a command sink in
// place of the engine, and a private data folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <vector>

#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"
#include "support/key_store_worker_harness.h"
#include "support/temp_dir.h"

namespace vellumary::test {

// Services that touch no display, bus or network.
struct QuietServices {
    std::vector<EngineCommand> sent;
    int tray_starts = 0;
    int update_starts = 0;
    bool tray_works = false;
    std::vector<std::string>* open_links = nullptr;  // where opened links go; none: dropped
    threads::Spawner spawn_thread;                    // none: the system's

    AppServices make(const std::filesystem::path& data) {
        AppServices services;
        services.start_tray = [this](platform::TraySpec) -> std::expected<std::unique_ptr<platform::Tray>, platform::TrayError> {
            ++tray_starts;
            return std::unexpected(platform::TrayError{"no notification area on the bus (test)"});
        };
        services.update_runtime = [this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
            ++update_starts;
            return std::unexpected(std::make_error_code(std::errc::not_supported));
        };
        services.start_hotkey_thread = [](app::HotkeyRegistration& state, std::shared_ptr<EventQueue>) {
            state.thread_failed = true;
            return std::optional<HotkeyThread>();
        };
        services.speech = app::failing_speech_services;
        services.usage_ledger = [] {
            return std::make_shared<UsageLedger>(std::nullopt, std::nullopt, false, usage::system_now);
        };
        services.command_sink = [this](EngineCommand command) { sent.push_back(std::move(command)); };
        services.monitors = [] { return std::vector<toolkit::DisplayRect>{}; };
        services.data_folder = [data] { return std::optional(data); };
        services.open_link = [this](std::string_view target) {
            if (open_links != nullptr) open_links->emplace_back(target);
        };
        if (spawn_thread) services.spawn_thread = spawn_thread;
        return services;
    }
};

class AppFixture : public testing::Test {
protected:
    StartupRecord record(bool minimized = false, bool exit_after_first_frame = false) {
        StartupRecord start;
        start.view_state = app::default_view_state(app::default_view());
        start.event_queue = queue;
        start.key_store = nullptr;
        start.start_minimized = minimized;
        start.exit_after_first_frame = exit_after_first_frame;
        if (with_bridge) {
            store = SettingsStore::load(folder.path() / "settings.v2.json");
            start.settings_bridge.emplace(SettingsBridge::start(store, store->snapshot()));
        }
        return start;
    }

    App& build(bool minimized = false, bool exit_after_first_frame = false) {
        app.emplace(headless.context(), nullptr, record(minimized, exit_after_first_frame), services.make(folder.path()));
        return *app;
    }

    toolkit::ContextOptions copying_options() {
        toolkit::ContextOptions options;
        options.write_clipboard = [this](const std::string& text) { copied.push_back(text); };
        return options;
    }

    ProviderRow& row(std::size_t index) { return app->view_state.settings.providers.rows[index]; }

    // Hands the key-store worker a flush from a frame (its thread starts at the first request);
    // true once it was handed over and answered, so every request sent before has been served.
    bool flush_key_store_worker() {
        std::promise<void> reply;
        auto done = reply.get_future();
        bool handed = false;
        headless.frame([&](toolkit::Ui&) { handed = app->run_key_store(headless.context(), key_store::Flush{std::move(reply)}); });
        return handed && done.wait_for(key_store_patience) == std::future_status::ready;
    }

    template <typename Command>
    std::vector<const Command*> sent_of() const {
        std::vector<const Command*> found;
        for (const auto& command : services.sent) {
            if (const auto* c = std::get_if<Command>(&command.value)) found.push_back(c);
        }
        return found;
    }

    // What the context's copy-to-clipboard output was handed, in order.
    std::vector<std::string> copied;
    test::TempDir folder;
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>(nullptr);
    toolkit::Headless headless{copying_options()};
    QuietServices services;
    std::shared_ptr<SettingsStore> store;
    bool with_bridge = false;
    std::optional<App> app;
};

}  // namespace vellumary::test
