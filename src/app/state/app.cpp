/*
 * Builds the App from a startup record and a set of services, runs its frames, and shows its
 * window. The factory from create holds the record until the toolkit supplies a context and a
 * window; the constructor then hands everything to build. That function moves the record's parts
 * into members step by step, so several lines depend on what was moved before them. Background
 * threads are started last and reach the UI through the event queue and the wake cell. The
 * destructor only signals running work and does not wait for it.
 */
#include "src/app/state/app.h"

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/history/backup.h"
#include "core/providers/catalog.h"
#include "src/base/counting_allocator.h"
#include "src/platform/windows.h"
#include "src/display/widgets/palette.h"

namespace vellumary {

namespace {

constexpr uint64_t cache_max_entries = 2000;
// 32 times 1,048,576 bytes.
constexpr uint64_t cache_max_bytes = 33'554'432;
constexpr std::size_t memory_cache_capacity = 300;
constexpr std::size_t no_recording = 255;

// System leaves the switch and shares the last return with any value outside the enum.
toolkit::ThemePreference toolkit_theme(main::ThemeChoice choice) {
    switch (choice) {
        case main::ThemeChoice::Dark: return toolkit::ThemePreference::Dark;
        case main::ThemeChoice::Light: return toolkit::ThemePreference::Light;
        case main::ThemeChoice::System: break;
    }
    return toolkit::ThemePreference::System;
}

// A window that a monitor shows already stays where it is when it is shown.
bool on_a_monitor(const std::vector<toolkit::DisplayRect>& monitors, const toolkit::WindowState& state) {
    // An unknown position counts as being on no monitor, so show_window will place the window.
    if (!state.outer_position) return false;
    const auto [x, y] = *state.outer_position;
    return app::on_some_monitor(monitors, {static_cast<float>(x), static_cast<float>(y)});
}

std::shared_ptr<MemoryCache> translation_cache_in(const std::optional<std::filesystem::path>& data_folder) {
    // Without a data folder the disk part gets an empty root, which leaves it disabled.
    std::filesystem::path root = data_folder ? *data_folder / paths::cache_folder : std::filesystem::path();
    auto disk = std::make_shared<DiskCache>(std::move(root), cache_max_entries, cache_max_bytes, system_cache_clock());
    return std::make_shared<MemoryCache>(memory_cache_capacity, std::move(disk));
}

// Without a data folder the path keeps its default, but the store is still created, so the pointer
// is never null.
std::shared_ptr<HistoryStore> history_store_in(const std::optional<std::filesystem::path>& data_folder) {
    HistoryPlaces places;
    if (data_folder) places.path = *data_folder / paths::history_file;
    return std::make_shared<HistoryStore>(std::move(places));
}

}  // namespace

// services_ must be set before build runs, since build takes the monitors, the data folder and the
// thread spawner from it.
App::App(toolkit::Context& context, toolkit::Window* window, StartupRecord record, AppServices services)
    : services_(std::move(services)) {
    build(context, window, std::move(record));
}

App::~App() {
    // Nothing is left to take a newer release.
    if (update_cancel) update_cancel->cancel();
    // Both calls raise flags and let the handles go. The workers' repaint closures hold the wake
    // cell and not the App, so a worker that ends later does not reach into a destroyed object.
    stop_read_aloud();
    abandon_dictation();
}

void App::build(toolkit::Context& context, toolkit::Window* window, StartupRecord record) {
    record.timing.mark("window created");
    widgets::install_fonts(context.fonts());
    widgets::install_styles(context);
    // Holds until the record's own preference is applied further down.
    context.set_theme_preference(toolkit::ThemePreference::System);
    // The window may be null; the wake, the placement and the native handle are then skipped, and
    // only the minimized start is noted.
    if (window != nullptr) app::install_wake(window->waker());
    // The window's icons come from the desktop entry and the window class on this desktop.
    if (window != nullptr) {
        auto placed = app::place_window(services_.monitors(), window->pixels_per_point(), record.saved_position,
                                        record.start_minimized);
        // Kept for show_window, which may still have to move a window that starts hidden.
        placement = placed.placement;
        if (placed.outer_position) context.set_outer_position((*placed.outer_position)[0], (*placed.outer_position)[1]);
        window_handle = window->native_id();
        record.wake_cell->set(window->waker());
    } else {
        placement.started_minimized = record.start_minimized;
    }

    std::optional<Settings> snapshot;
    // The snapshot is taken before the next line moves the bridge out of the record and before a
    // run for one frame shuts it down.
    if (record.settings_bridge) snapshot = record.settings_bridge->store()->snapshot();
    if (record.settings_bridge) settings_bridge.emplace(std::move(*record.settings_bridge));
    if (record.exit_after_first_frame && settings_bridge) {
        // Such a run never writes the settings file.
        settings_bridge->drop_pending();
        settings_bridge->shutdown();
    }

    view_state = std::move(record.view_state);
    view_state.version_text = std::string(app_version_text);
    // Records the selection in force at the start as already seen. This has to follow the move of
    // view_state, from which the two language choices are read.
    seen_selection.provider_id = providers().provider_id;
    if (const auto* entry = catalog::find(providers().provider_id)) {
        const auto index = catalog::index_of(*entry);
        if (index < providers().rows.size()) seen_selection.model = providers().rows[index].model;
    }
    seen_selection.source_choice = view_state.source_choice;
    seen_selection.target_choice = view_state.target_choice;

    window_shown->store(!record.start_minimized);
    event_queue = std::move(record.event_queue);
    instance_listener = std::move(record.instance_listener);
    quit_deadline = std::move(record.quit_deadline);
    key_store = std::move(record.key_store);
    speech_services = services_.speech();
    clipboard_reader = vellumary::make_clipboard_reader();
    // Inside the class the plain name means the member being assigned, so the prefix is needed to
    // reach the free function.
    make_clipboard_reader = [] { return vellumary::make_clipboard_reader(); };
    local_time = app::local_now;
    clock_today = [] { return app::local_today(); };
    history_date = backup::format_local_time;

    // Without a settings bridge there is no snapshot, and both answers start as false.
    image_send_confirmed = snapshot && snapshot->image_send_acknowledged;
    assistant_offered = snapshot && snapshot->onboarding_offered;
    assistant_seen = assistant_offered;

    // A supplied function takes the place of the system's lookup. Either may yield no folder, and
    // the cache, the history and the price path below each handle that.
    const auto data_folder = services_.data_folder ? services_.data_folder() : paths::data_folder();
    translation_cache = translation_cache_in(data_folder);
    history_store = history_store_in(data_folder);
    listed_prices_path = data_folder ? std::optional(*data_folder / paths::listed_prices_file) : std::nullopt;

    context.set_theme_preference(toolkit_theme(record.theme_preference));
    theme_preference = record.theme_preference;
    timing = record.timing;
    started_minimized = record.start_minimized;
    close_to_tray = record.close_to_tray;
    update_prompt_shown_on = record.update_prompt_day;
    exit_after_first_frame = record.exit_after_first_frame;

    if (!exit_after_first_frame) {
        auto tray = app::build_tray(event_queue, services_.start_tray);
        if (tray) {
            tray_icon = std::move(*tray);
        } else {
            tray_unavailable->store(true);
            // Without an icon a hidden window could never come back.
            if (started_minimized) event_queue->post(AppEvent{AppEvent::ShowWindow{}});
        }
    }
    update_cancel = app::start_update_check(event_queue, services_.update_runtime);
    // The thread comes before register_hotkeys, whose link works through hotkey_thread. When no
    // thread is returned the member stays empty and the registration is still attempted.
    if (auto thread = services_.start_hotkey_thread(hotkey_state, event_queue)) hotkey_thread.emplace(std::move(*thread));
    register_hotkeys(context);
    autostart_setter = app::set_autostart;
    autostart_probe = app::autostart_enabled;
    // Must be set before the next statement, whose closure copies it.
    wake_cell = record.wake_cell;
    autostart_sync.emplace(autostart_sync::Services{autostart_probe, autostart_setter, [cell = wake_cell] { cell->wake(); }},
                           services_.spawn_thread);
}

// The logic runs before the drawing, so a frame shows the state it has just updated. The memory
// figures are read last and so include what both passes allocated.
void App::update(toolkit::Context& context) {
    logic(context);
    ui(context);
    const std::uint64_t highest = CountingAllocator::take_highest_bytes();
    (void)freed_heap_.after_frame(CountingAllocator::live_bytes(), highest);
}

std::array<float, 4> App::clear_colour(const toolkit::Style& style) const { return widgets::clear_colour(style); }


void App::register_hotkeys(toolkit::Context& context) {
    const PreferencesView& general = view_state.settings.general;
    app::HotkeyInputs inputs;
    inputs.chord_texts = {general.hotkey, general.improve_hotkey, general.replace_hotkey};
    inputs.auto_copy_on_hotkey = general.auto_copy_on_hotkey;
    // Slot 255 gives false; any other, 0 included, gives true.
    inputs.recording = view_state.settings.recording_slot != no_recording;
    app::ThreadHotkeyLink link(hotkey_thread);
    app::register_hotkeys(hotkey_state, inputs, link, [&context] { context.request_repaint(); });
}

void App::show_window(toolkit::Context& context) {
    // The exchange clears the request whatever the monitor test says, so the window is moved at
    // most once and later shows leave it where the user put it.
    if (std::exchange(placement.move_on_show, false) && !on_a_monitor(services_.monitors(), context.window_state())) {
        std::optional<std::array<int, 2>> corner;
        if (placement.move_to) {
            const auto at = *std::exchange(placement.move_to, std::nullopt);
            // move_to is used without scaling; the cast drops the fraction.
            corner = std::array{static_cast<int>(at.x), static_cast<int>(at.y)};
        } else {
            const float scale = context.fonts().pixels_per_point();
            const toolkit::Vec2 at = app::centred_corner(placement.primary);
            // The centred corner is multiplied by the pixels per point: 100, 50 at a scale of 1.5
            // becomes 150, 75. A scale that is zero, negative, infinite or not a number counts as
            // 1.
            const float ratio = scale > 0 && std::isfinite(scale) ? scale : 1.0f;
            corner = std::array{static_cast<int>(at.x * ratio), static_cast<int>(at.y * ratio)};
        }
        context.set_outer_position((*corner)[0], (*corner)[1]);
    }
    context.send_viewport_command(toolkit::ViewportCommand::Show);
    hide_pending = false;
    // A shown window is no longer a start for the tray, so the drawing pass does not hide it again.
    started_minimized = false;
    // A handle of 0 means there is no native window to raise. The window counts as pinned only
    // when raising it succeeded, and the delayed repaint brings a frame after the three seconds
    // even without input.
    if (window_handle != 0 && windows::bring_to_front(window_handle)) {
        pinned = true;
        unpin_deadline = clock_now() + std::chrono::seconds(3);
        context.request_repaint_after(3.0);
    }
    window_shown->store(true);
    if (settings_bridge) settings_bridge->start_deferred_import(services_.spawn_thread);
    context.request_repaint();
}

void App::clear_attachment() {
    // The image goes with its preview, the texture that shows it and its question; the scanned
    // pages that wait for their question or their key go with it.
    parked_image.reset();
    image_send_prompt.reset();
    image_thumbnail.reset();
    source_image.reset();
    parked_pages.reset();
    pdf_send_prompt.reset();
}

// Clears what belongs to one result. The notice, the result_cached flag and the source text are
// left alone, so a caller that wants them gone must clear them itself.
void App::reset_result() {
    view_state.result_paragraphs.clear();
    part_marks.clear();
    view_state.result_full_text.reset();
    view_state.result.detected_language.reset();
    view_state.result.effective_target.reset();
    view_state.result.job_model.reset();
    view_state.result.result_was_improvement = false;
    view_state.result.job_progress = {};
    view_state.result.direction_guessed = false;
    view_state.result.result_saved = false;
    view_state.result.job_model_vision = VisionSupport::Undetermined;
}

}  // namespace vellumary

namespace vellumary::app {

toolkit::AppFactory create(StartupRecord record, AppServices services) {
    // The factory is copyable; the record it moves into the App once is not.
    auto held = std::make_shared<std::optional<std::pair<StartupRecord, AppServices>>>(
        std::pair{std::move(record), std::move(services)});
    return [held](toolkit::Context& context, toolkit::Window& window) -> std::unique_ptr<toolkit::WindowApp> {
        // The record can be used once, so a second call gets a null pointer instead of an App.
        if (!*held) return nullptr;
        auto [start, services] = std::move(**held);
        // Emptied before the App is built, so the copies of the factory no longer hold the
        // moved-out record.
        held->reset();
        return std::make_unique<App>(context, &window, std::move(start), std::move(services));
    };
}

// The closure shares ownership and keeps the engine alive as long as it exists. The engine must
// not be null.
std::function<void(EngineCommand)> send_command(std::shared_ptr<Engine> engine) {
    return [engine = std::move(engine)](EngineCommand command) { engine->send(std::move(command)); };
}

// Unlike send_command, this closure only borrows: it must not be called after the App is gone.
std::function<void(EngineCommand)> spawn_command_closure(App& app) {
    return [&app](EngineCommand command) { app.spawn_command(std::move(command)); };
}

// An unknown id gives an empty view.
std::string_view provider_display_name(std::string_view provider_id) {
    const ProviderInfo* entry = catalog::find(provider_id);
    return entry ? entry->display_name : std::string_view();
}

}  // namespace vellumary::app
