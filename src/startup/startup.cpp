#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/base/data_files.h"
#include "core/base/log.h"
#include "core/base/log_file.h"
#include "core/base/paths.h"
#include "core/base/threads.h"
#include "core/engine/event_queue.h"
#include "core/legacy/legacy.h"
#include "core/legacy/legacy_secrets.h"
#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "embedded/window_icon.h"
#include "src/app/state/default_view.h"
#include "src/services/autostart/autostart.h"
#include "src/services/instance/hand_over.h"
#include "src/services/instance/instance.h"
#include "src/base/heap.h"
#include "src/base/main.h"
#include "src/services/pdf/child.h"
#include "src/platform/linux/former_key_unprotector.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "src/platform/png_image.h"
#include "src/platform/process_memory.h"
#include "src/platform/single_instance.h"
#include "src/platform/termination.h"
#include "src/app/settings/settings_bridge.h"
#include "src/services/startup_view.h"
#include "src/base/timing.h"
#include "src/startup/window_setup.h"
#include "src/services/window_wake.h"

namespace vellumary::main {

namespace {

constexpr std::string_view log_target = "Vellumary";

void write_stderr(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Opens the log in the data folder and installs it; without a log nothing is logged at all.
void open_log(const std::filesystem::path& data_folder) {
    auto file = LogFile::open(data_folder / paths::logs_folder, log_cap_bytes);
    if (file) log::install(std::move(file), VELLUMARY_VERSION);
}

// The PDF reader starts its child from /proc/self/exe; only a missing own path is worth a word.
void check_own_program() {
    if (platform::own_program()) return;
    log::warn(log_target, "the program's own path is unknown, a PDF will not be read ({})",
              "/proc/self/exe names no file");
}

// What an earlier run killed while it saved left behind, and data files that others could read.
void tidy_data_folder(const std::filesystem::path& data_folder) {
    const auto program = platform::own_program();
    data_files::remove_stale_temporaries(data_folder, [&](int pid) { return platform::may_run_program(pid, program); });
    data_files::make_private(data_folder);
}

void start_autostart_check() {
    auto started = threads::system_spawner()("vlm-autostart", [] { autostart::repoint(); });
    if (!started) {
        log::warn(log_target, "the autostart check could not start");
        return;
    }
    // Nothing waits for it: a check still running at the exit ends with the program.
    started->detach();
}

struct LoadedSettings {
    std::shared_ptr<SettingsStore> store;
    bool first_start = false;
};

// Without "settings.v2.json" the former version's settings are carried over and written at once;
// a former file means that this is not a first start, imported or not.
LoadedSettings load_settings() {
    const auto path = paths::data_file(paths::settings_file);
    if (!path) return {SettingsStore::without_file(), false};
    const auto former = paths::existing_file(paths::former_data_folder(), paths::former_settings_file);
    const bool first_start = is_first_start(*path, former);
    if (auto imported = legacy::import_at_start(*path)) return {std::move(imported), first_start};
    return {SettingsStore::load(*path), first_start};
}

// The import logs and records its own outcome.
settings_bridge::LegacySecretsImport former_key_import() {
    return [](KeyStore& keys, SettingsStore& store, const std::optional<std::filesystem::path>& key_file) {
        const platform::FormerKeyUnprotector unprotector;
        (void)legacy_secrets::import(keys, store, key_file, unprotector);
    };
}

// The first start's choices go into the settings file through the writer, after the first frame.
void remember_first_start(SettingsBridge& bridge, const Settings& snapshot) {
    const WindowSize size{static_cast<float>(snapshot.window_width), static_cast<float>(snapshot.window_height)};
    bridge.set_pending(edit_first_start(snapshot.default_target_language, snapshot.interface_language,
                                        snapshot.theme_variant, size));
}

void start_former_key_import(SettingsBridge& bridge, const std::shared_ptr<KeyStore>& keys,
                             const LaunchOptions& options) {
    if (options.exit_after_first_frame) return;
    const auto key_file = paths::existing_file(paths::former_data_folder(), paths::former_secrets_file);
    if (options.minimized) {
        bridge.defer_import(SettingsBridge::DeferredImport{key_file, keys, former_key_import()});
        return;
    }
    settings_bridge::spawn_legacy_secrets_import(
        settings_bridge::ImportInput{bridge.store(), keys, key_file, bridge.import_done(), former_key_import()});
}

std::string_view interface_code(std::size_t row) {
    return row < LANGUAGES.size() ? LANGUAGES[row].code : std::string_view("en");
}

// The lines that show whether the window draws CJK, Thai, Devanagari and right-to-left scripts.
std::vector<std::string> script_sample() {
    return {"中文：你好，世界。今天天气很好。",
            "日本語：こんにちは、世界。今日はいい天気です。",
            "ไทย: สวัสดีชาวโลก วันนี้อากาศดี",
            "हिन्दी: नमस्ते दुनिया। आज मौसम अच्छा है।",
            "العربية: مرحبا بالعالم. الطقس جميل اليوم.",
            "עברית: שלום עולם. מזג האוויר יפה היום."};
}

ViewState initial_view(const Settings& snapshot, const StartupView& view, const LaunchOptions& options) {
    ViewState state = app::default_view_state(app::default_view());
    state.settings = app::initial_state(snapshot);
    state.interface_choice = view.interface_row;
    state.target_choice = view.target_row;
    if (options.script_sample) state.result_paragraphs = script_sample();
    return state;
}

// The embedded icon, or none when it does not decode.
toolkit::WindowIcon window_icon() {
    auto decoded = png::decode(embedded::window_icon);
    if (!decoded) return {};
    return {static_cast<int>(decoded->width), static_cast<int>(decoded->height), std::move(decoded->rgba)};
}

}  // namespace

bool is_first_start(const std::filesystem::path& settings, const std::optional<std::filesystem::path>& former) {
    std::error_code error;
    if (std::filesystem::exists(settings, error) || error) return false;
    if (!former) return true;
    const bool former_present = std::filesystem::exists(*former, error);
    return !error && !former_present;
}

void fatal_message_box(const std::string& text) {
    // Without a display there is no one to show it to; the library would try a helper program.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    (void)SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vellumary", text.c_str(), nullptr);
}

int run(int argc, char** argv) {
    // The extraction child runs nothing else of the start-up: no log, no lock, no settings.
    if (argc >= 2 && std::string_view(argv[1]) == extract_pdf_option) return pdf_text::run_child();
    const auto timing = Timing::from_env();
    timing.mark("main");
    // The library search path needs no restriction here: the loader reads only the system's
    // paths for a program without a run path. A closed pipe or socket must give an error value
    // to its writer, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    platform::keep_memory_private();
    keep_large_blocks_apart();
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto options = LaunchOptions::parse(arguments);
    if (!options) {
        write_stderr(stderr_line(options.error()));
        return exit_code::bad_action;
    }
    if (options->quit) return instance::run_quit();
    const auto data_folder = paths::create_data_folder();
    if (!data_folder) {
        const std::string text = data_folder_failure(data_folder.error());
        write_stderr(text + "\n");
        fatal_message_box(text);
        return exit_code::failure;
    }
    timing.mark("data folder");
    open_log(*data_folder);
    timing.mark("log");
    check_own_program();
    auto claimed = instance::claim_or_hand_over(*data_folder, *options, timing);
    if (claimed.exit_code) return *claimed.exit_code;
    tidy_data_folder(*data_folder);
    log::begin_session();
    timing.mark("instance");
    if (!options->exit_after_first_frame) start_autostart_check();

    auto instance_state = std::make_shared<InstanceState>();
    instance_state->lock = std::move(claimed.lock);
    auto wake_cell = std::make_shared<window::WakeCell>();
    auto quit_deadline = std::make_shared<platform::QuitDeadline>(app::exit_time_limit);
    auto events = std::make_shared<EventQueue>([wake_cell, quit_deadline](const AppEvent& event) {
        // Whoever asks (a signal, a second start, the tray), a hung window would never take it.
        if (event.get_if<AppEvent::Quit>() != nullptr) quit_deadline->asked();
        window::wake(*wake_cell);
    });
    // A logout ends the program as the tray's Quit does: what the exit writes is not lost.
    const auto termination = platform::TerminationWatch::start(events, quit_deadline);
    if (!termination) log::warn(log_target, "a logout or kill will end the program without its exit");
    if (instance_state->lock) instance::start_listener(*instance_state, events);
    if (options->action) events->post(AppEvent{AppEvent::RunAction{*options->action}});
    timing.mark("settings");
    timing.mark("tray host");

    auto [store, first_start] = load_settings();
    Settings snapshot = store->snapshot();
    if (first_start) apply_first_start(snapshot, preferred_language_tag());
    auto bridge = SettingsBridge::start(store, snapshot);
    if (first_start) remember_first_start(bridge, snapshot);
    auto keys = std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>());
    start_former_key_import(bridge, keys, *options);
    const StartupView view = startup_view(snapshot);
    i18n::set_language(interface_code(view.interface_row));

    WindowSetup setup = window_setup(view, options->minimized);
    setup.window.icon = window_icon();
    StartupRecord record;
    record.view_state = initial_view(snapshot, view, *options);
    record.settings_bridge.emplace(std::move(bridge));
    record.timing = timing;
    record.instance_listener = instance_state;
    record.event_queue = events;
    record.quit_deadline = quit_deadline;
    record.wake_cell = wake_cell;
    record.key_store = keys;
    record.saved_position = view.position;
    record.start_minimized = options->minimized;
    record.exit_after_first_frame = options->exit_after_first_frame;
    record.theme_preference = view.theme;
    record.update_prompt_day = snapshot.update_prompt_last_shown_on;
    timing.mark("window asked for");
    const auto ran = toolkit::run(std::move(setup.window), std::move(setup.context), app::create(std::move(record)));
    timing.mark("window closed");
    if (!ran) log::error(log_target, "the window could not run ({})", ran.error());
    app::stop_instance_listener(*instance_state);
    if (!ran) {
        write_stderr("Error: " + ran.error() + "\n");
        return exit_code::failure;
    }
    return exit_code::ok;
}

}  // namespace vellumary::main
