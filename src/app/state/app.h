// The application object: everything the UI thread works on, built once inside the window's
// loop from what the start-up prepared, and driven by the toolkit every frame.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/threads.h"
#include "core/cache/disk_cache.h"
#include "core/documents/pdf/extraction.h"
#include "core/cache/memory_cache.h"
#include "core/engine/engine.h"
#include "core/engine/event_queue.h"
#include "core/history/history_store.h"
#include "core/net/cancellation.h"
#include "core/net/runtime.h"
#include "core/replace/replace_gate.h"
#include "core/secrets/secrets.h"
#include "core/translate/errors.h"
#include "core/translate/pair.h"
#include "core/usage/ledger.h"
#include "src/app/state/answer_list.h"
#include "src/base/heap.h"
#include "core/usage/listed.h"
#include "src/app/workers/autostart_sync.h"
#include "src/app/frame/clipboard_keys.h"
#include "src/app/workers/clipboard_worker.h"
#include "src/app/workers/image_workers.h"
#include "src/app/workers/desktop_services.h"
#include "src/app/speech/dictation.h"
#include "src/app/workers/dialogs.h"
#include "src/app/workers/examination.h"
#include "src/app/workers/import_worker.h"
#include "src/services/autostart/autostart.h"
#include "src/app/hotkeys/hotkey_registration.h"
#include "src/app/workers/key_store_worker.h"
#include "src/app/speech/reading.h"
#include "src/app/hotkeys/replace.h"
#include "src/app/state/request_state.h"
#include "src/app/hotkeys/selection_capture.h"
#include "src/app/speech/speech_services.h"
#include "src/app/frame/tray_menu.h"
#include "src/app/frame/ui_message.h"
#include "src/app/requests/update_start.h"
#include "src/app/state/view_state.h"
#include "src/app/settings/settings_handoff.h"
#include "src/app/state/window_geometry.h"
#include "src/app/state/window_placement.h"
#include "src/app/state/worker_answers.h"
#include "src/services/instance/instance.h"
#include "src/platform/clipboard.h"
#include "src/platform/file_dialog.h"
#include "src/platform/pdf_child.h"
#include "src/platform/platform.h"
#include "src/platform/sleeper.h"
#include "src/platform/termination.h"
#include "src/app/settings/settings_bridge.h"
#include "src/services/startup_view.h"
#include "src/base/timing.h"
#include "src/platform/tray_icon.h"
#include "src/app/frame/main_window_paste.h"
#include "src/display/toolkit/window.h"
#include "src/services/window_wake.h"

namespace vellumary {

inline constexpr std::string_view app_version_text = "2.1.21";

// What the start-up hands to the App's construction (the start-up's `AppStart`).
struct StartupRecord {
    ViewState view_state;
    // Told when the App takes a quit asked from outside the window.
    std::shared_ptr<platform::QuitDeadline> quit_deadline;
    std::optional<SettingsBridge> settings_bridge;
    Timing timing;
    std::shared_ptr<InstanceState> instance_listener;
    std::shared_ptr<EventQueue> event_queue;
    // The queue's wake callback repaints through the window's waker kept here.
    std::shared_ptr<window::WakeCell> wake_cell = std::make_shared<window::WakeCell>();
    std::shared_ptr<KeyStore> key_store;
    // In physical pixels; present only when the start-up found it valid.
    std::optional<main::WindowPoint> saved_position;
    bool start_minimized = false;
    bool close_to_tray = true;
    bool exit_after_first_frame = false;
    main::ThemeChoice theme_preference = main::ThemeChoice::System;
    std::optional<std::chrono::year_month_day> update_prompt_day;  // `update_prompt_last_shown_on`
};

// The services the App starts, replaceable so that a test without a display or a bus can build it.
struct AppServices {
    std::function<std::expected<std::unique_ptr<platform::Tray>, platform::TrayError>(platform::TraySpec)> start_tray =
        platform::start_tray;
    app::RuntimeSource update_runtime = net::build_runtime;
    std::function<std::optional<HotkeyThread>(app::HotkeyRegistration&, std::shared_ptr<EventQueue>)>
        start_hotkey_thread = app::start_hotkey_thread;
    std::function<app::SpeechServices()> speech = app::system_speech_services;
    // The seams of the engine the App makes on first need, and its usage ledger.
    EngineSeams engine;
    std::function<std::shared_ptr<UsageLedger>()> usage_ledger = UsageLedger::open;
    // When set, takes every command instead of the engine (tests read what the App sends).
    std::function<void(EngineCommand)> command_sink;
    // The monitors and their scale, for the window's placement.
    std::function<std::vector<toolkit::DisplayRect>()> monitors = toolkit::display_rects;
    // The roaming data folder, or none.
    std::function<std::optional<std::filesystem::path>()> data_folder;
    // Starts every worker thread the App runs.
    threads::Spawner spawn_thread = threads::system_spawner();
    // Opens a web page or a settings address in the desktop's handler.
    std::function<void(std::string_view)> open_link = [](std::string_view target) { platform::open(target); };
    // Whether the network run time was built in this process (the exit flushes the engine only then).
    std::function<bool()> runtime_built = net::runtime_built;
    // The exit's short waits.
    std::function<void(std::chrono::nanoseconds)> sleep = [](std::chrono::nanoseconds span) {
        thread_sleeper().sleep(span);
    };
};

class App final : public toolkit::WindowApp {
public:
    // `window` is none under a headless context: no wake, no placement.
    App(toolkit::Context& context, toolkit::Window* window, StartupRecord record, AppServices services = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The toolkit's table.
    // Delivers a clipboard answer, then rewrites the clipboard chords and asks for a read.
    void raw_input_hook(toolkit::InputLog& input) override;
    void update(toolkit::Context& context) override;
    [[nodiscard]] std::array<float, 4> clear_colour(const toolkit::Style& style) const override;
    void on_exit() override;
    // The toolkit keeps no widget memory on disk, so these are never asked; kept with their values.
    void save() {}
    [[nodiscard]] static constexpr std::chrono::seconds auto_save_interval() { return std::chrono::seconds(30); }
    [[nodiscard]] static constexpr bool persist_ui_memory() { return true; }

    // Per-frame logic and drawing; the frame-logic and main-window work fills them.
    void logic(toolkit::Context& context);
    void ui(toolkit::Context& context);

    // The steps of the frame logic after the events, and the handlers of the window's and the
    // text and image jobs' events.
    // (frame logic)
    void end_of_frame(toolkit::Context& context);
    // An event without a handler of its own is dropped; the handlers below take precedence.
    template <typename Event>
    void on_event(toolkit::Context& context, Event event) {
        (void)context;
        (void)event;
    }
    void on_event(toolkit::Context& context, AppEvent::ShowWindow event);
    void on_event(toolkit::Context& context, AppEvent::OpenPreferences event);
    void on_event(toolkit::Context& context, AppEvent::Quit event);
    void on_event(toolkit::Context& context, AppEvent::JobProgress event);
    void on_event(toolkit::Context& context, AppEvent::JobDone event);
    void on_event(toolkit::Context& context, AppEvent::JobFailed event);
    // Reads a finished one-part translation aloud when the preferences ask for it.
    void maybe_auto_speak(toolkit::Context& context, std::string text, std::string_view language, bool improve);
    // Reads the text aloud; `automatic` for a translation read by itself.
    void speak_result(toolkit::Context& context, std::string text, std::string language, bool automatic);
    // A network failure of a provider that the local server serves names that server.
    [[nodiscard]] TranslateError local_server_error(TranslateError error, std::string_view provider_id) const;
    // The text job is the one of `job_id`, not cancelled and not ended.
    [[nodiscard]] bool text_job_is_current(uint64_t job_id) const;

    // Hot keys.
    void register_hotkeys(toolkit::Context& context);

    // Requests to the engine.
    [[nodiscard]] std::shared_ptr<Engine> engine();
    void spawn_command(EngineCommand command);
    [[nodiscard]] std::optional<SecretString> usable_key(std::size_t index) const;
    [[nodiscard]] std::optional<std::pair<std::size_t, ProviderInfo>> active_provider() const;
    [[nodiscard]] Settings request_settings(std::size_t index, std::string_view provider_id) const;
    void test_provider(std::size_t index);
    void fetch_models(std::size_t index);
    void check_ollama();
    void pull_ollama_model();
    [[nodiscard]] std::string chosen_model() const;
    void preconnect(bool user_action);
    void cancel_text_job();
    // Dictation or read-aloud: the chosen engine resolves and its provider has a usable key or
    // needs none.
    [[nodiscard]] bool speech_available(SpeechKind kind) const;
    // The engine context handed to the speak and transcribe services.
    [[nodiscard]] SpeechTarget speech_engine(SpeechKind kind, VoiceChoice choice, std::optional<SecretString> key) const;
    [[nodiscard]] static ProviderConfig provider_row(std::span<const ProviderRow> rows, std::size_t index);

    // Window and result.
    void show_window(toolkit::Context& context);

    // Status operations: a failed job, image or save, a speech hint, and the tray icon's state.
    void show_job_error(const TranslateError& error, StatusNotice notice, toolkit::Context& context);
    void show_image_error(toolkit::Context& context, const ImageError& error);
    void show_speech_hint(toolkit::Context& context, bool read_aloud, bool quiet);
    void show_save_error(toolkit::Context& context, std::string_view reason);
    void set_idle_icon();
    void set_tray_state(TrayIconState state);
    // Forgets the attached image with its preview and texture, and the pending scanned pages.
    void clear_attachment();
    void reset_result();

    // The key-store worker: hands it one request, starting it first when none runs. False when the
    // request was dropped.
    bool run_key_store(toolkit::Context& context, KeyStoreRequest request);
    // (key-store worker operations)
    // Starts `vlm-keys` and keeps its request channel; false (logged) when it cannot start.
    bool start_key_store_worker(toolkit::Context& context);
    // Every answer of the key-store worker since the last call, oldest first.
    [[nodiscard]] std::vector<KeyStoreAnswer> take_key_answers();

    // Starts of translations, images and scanned pages; cancel and key resumption.
    // (request starts)
    // Turns the source text into a text job, or asks first, or waits for the key. `answered_row`:
    // the provider row whose key-store answer this start resumes after; a key stored for it is
    // not waited for again, so one answer settles the start.
    void start_translation(toolkit::Context& context, bool bypass_cache, bool improve, bool automatic,
                           bool after_reading, std::optional<std::size_t> answered_row = std::nullopt);
    // Asks before an image or scanned pages go to a provider that is not this machine.
    void ask_image_send(toolkit::Context& context, ImageItem image);
    void ask_pdf_send(toolkit::Context& context, std::vector<ScannedPage> pages);
    void start_image_request(toolkit::Context& context, ImageItem image,
                             std::optional<std::size_t> answered_row = std::nullopt);
    void start_pdf_pages_request(toolkit::Context& context, std::vector<ScannedPage> pages,
                                 std::optional<std::size_t> answered_row = std::nullopt);
    // Each gives whether a job of its kind was running.
    bool remove_image();
    bool abort_job();
    void forget_long_document();
    // The user's Cancel: the first of the running page job, image job, document reading or text job.
    void cancel_request(toolkit::Context& context);
    // A key-store answer for `row`: the key is wiped on every path.
    void on_key_loaded(toolkit::Context& context, std::size_t row, std::optional<SecretString> key);
    // Where a read-aloud or dictation start that waited for its key goes on.
    void resume_speech_start(toolkit::Context& context, SpeechKeyWait waiting, SecretString key);

    // The answers of the App's own workers, taken each frame after the events; then whether the
    // first-launch assistant opens by itself now, and closing it.
    // (worker answers)
    void take_worker_replies(toolkit::Context& context);
    [[nodiscard]] bool onboarding_due() const;
    void close_onboarding(toolkit::Context& context);

    // Offered files, their examination and import, and the open, folder and save dialogs.
    // (files)
    // Starts the examination of the offered paths (in the order the system gave them).
    void examine_drop(toolkit::Context& context, std::vector<std::filesystem::path> paths);
    // Each starts its dialog unless one of its kind is pending (or, for a save, nothing to save).
    void open_file_dialog(toolkit::Context& context);
    void choose_backup_folder(toolkit::Context& context);
    void save_translation(toolkit::Context& context);
    // The file name proposed for saving the shown result at this local time.
    [[nodiscard]] std::string proposed_save_name(const std::tm& local_time) const;

    // One handler per event, each checking first that its answer still belongs to a request.
    // (document, provider and list events)
    void on_event(toolkit::Context& context, AppEvent::DocumentPartDone event);
    void on_event(toolkit::Context& context, AppEvent::DocumentEnded event);
    void on_event(toolkit::Context& context, AppEvent::ModelsListed event);
    void on_event(toolkit::Context& context, AppEvent::KeyTested event);
    void on_event(toolkit::Context& context, AppEvent::OllamaChecked event);
    void on_event(toolkit::Context& context, AppEvent::OllamaPullProgress event);
    void on_event(toolkit::Context& context, AppEvent::OllamaPullEnded event);
    void on_event(toolkit::Context& context, AppEvent::UpdateChecked event);
    void on_event(toolkit::Context& context, AppEvent::CacheStats event);
    void on_event(toolkit::Context& context, AppEvent::HistoryChanged event);
    void on_event(toolkit::Context& context, AppEvent::UsageChanged event);

    // A hot-key press, the selection it read, and how an in-place replacement ended.
    // (hot-key events)
    void on_event(toolkit::Context& context, AppEvent::RunAction event);
    void on_event(toolkit::Context& context, AppEvent::SelectionCaptured event);
    void on_event(toolkit::Context& context, AppEvent::ReplaceEnded event);

    // The dispatcher and the view operations its handlers call.
    // (dispatcher)
    // Applies the frame's messages: every source edit first, then the rest in queue order.
    void dispatch(toolkit::Context& context, std::vector<UiMessage> messages);
    // A one-shot settings edit, after any pending change; dropped without a bridge or a writer.
    void send_settings_edit(SettingsChange change);
    void open_link(std::string_view target) { services_.open_link(target); }
    // Resets what belonged to the previous source, warms the connection up and arms the typing timer.
    void on_source_edited(toolkit::Context& context, std::chrono::steady_clock::time_point now);
    void hide_to_tray(toolkit::Context& context);
    void open_onboarding(toolkit::Context& context);
    // Fresh figures for the preferences: the cache-clearing mark cleared, the cache's statistics asked.
    void post_refresh();
    // The dictation engine that the current choice resolves to, for the preferences.
    void refresh_dictation_choice();
    [[nodiscard]] bool tray_available() const { return !tray_unavailable->load(); }

    // The drawing pass and what follows it each frame.
    // (main window)
    // Whether the window counts as visible this pass; hides a start for the tray.
    [[nodiscard]] bool settle_visibility(toolkit::Context& context);
    void track_selection(toolkit::Context& context);
    void run_autostart();
    void warm_up_on_showing(bool visible);
    void hand_off_settings(bool preferences_drawn);
    void exit_after_first_frame_if_due(toolkit::Context& context);
    // Ends the on-top state once the window has the focus or its time is up.
    void end_pin(bool focused);

    // --- The record. Names of the same member elsewhere are given beside it.

    // View and settings.
    ViewState view_state;
    std::optional<SettingsBridge> settings_bridge;
    bool assistant_offered = false;  // `onboarding_offered` as it stood at start
    bool assistant_seen = false;
    std::optional<HotkeyAction> assistant_pending_action;
    bool image_send_confirmed = false;  // `image_send_acknowledged`
    struct SeenSelection {
        std::string provider_id;
        std::optional<std::string> model;
        std::size_t source_choice = 0;
        std::size_t target_choice = 0;
    } seen_selection;
    main::ThemeChoice theme_preference = main::ThemeChoice::System;
    std::optional<std::chrono::year_month_day> update_prompt_shown_on;

    // Shared handles and engine.
    std::shared_ptr<EventQueue> event_queue;
    std::shared_ptr<InstanceState> instance_listener;
    std::shared_ptr<platform::QuitDeadline> quit_deadline;
    std::shared_ptr<KeyStore> key_store;
    Timing timing;
    std::uint64_t window_handle = 0;  // the X11 window, 0 without one
    std::shared_ptr<Engine> engine_handle;
    std::optional<net::CancellationToken> update_cancel;

    // Stores handed to the engine when it is made.
    std::shared_ptr<MemoryCache> translation_cache;
    std::shared_ptr<HistoryStore> history_store;
    std::optional<std::filesystem::path> listed_prices_path;
    std::shared_ptr<UsageLedger> usage_ledger;  // made on first need

    // Window, tray and run switches.
    std::optional<app::TrayMenu> tray_icon;
    // = App.no_tray_icon; its negation is `tray_available`.
    std::shared_ptr<std::atomic<bool>> tray_unavailable = std::make_shared<std::atomic<bool>>(false);
    // = App.window_visible.
    std::shared_ptr<std::atomic<bool>> window_shown = std::make_shared<std::atomic<bool>>(true);
    app::Placement placement;
    bool started_minimized = false;  // = App.hide_pending
    bool close_to_tray = true;
    bool quit_requested = false;
    bool exit_after_first_frame = false;
    bool first_frame_done = false;
    bool hide_pending = false;  // a hide asked for by the next frame
    bool pinned = false;        // kept above the others after a refused bring-to-front
    std::optional<std::chrono::steady_clock::time_point> unpin_deadline;

    // Hot keys and timers.
    std::optional<HotkeyThread> hotkey_thread;
    app::HotkeyRegistration hotkey_state;  // its problems are what the preferences show
    std::optional<std::chrono::steady_clock::time_point> hotkey_pressed_at;
    std::optional<std::chrono::steady_clock::time_point> typing_deadline;

    // Replaceable platform functions.
    app::SpeechServices speech_services = app::failing_speech_services();
    std::unique_ptr<ClipboardReader> clipboard_reader;
    std::function<std::unique_ptr<ClipboardReader>()> make_clipboard_reader;
    std::function<bool()> autostart_probe = [] { return false; };
    std::function<std::expected<void, AutostartError>(bool on, bool start_hidden)> autostart_setter =
        [](bool, bool) -> std::expected<void, AutostartError> { return {}; };
    std::function<std::chrono::steady_clock::time_point()> clock_now = std::chrono::steady_clock::now;
    std::function<std::chrono::year_month_day()> clock_today;
    // Writes a history row's time: the local time as "%Y-%m-%d %H:%M" unless a test sets its own.
    std::function<std::string(const HistoryEntry&)> history_date;
    // Keeps the autostart entry in step with the preferences; the main window drives it.
    std::optional<autostart_sync::AutostartSync> autostart_sync;
    std::shared_ptr<window::WakeCell> wake_cell;  // repaints from other threads

    // Workers and jobs; the dispatcher and frame-logic work add their answer slots.
    // = reader_stop / reader_state, shared with the reader thread.
    std::shared_ptr<pdf_text::DocumentReaders> document_readers = std::make_shared<pdf_text::DocumentReaders>();
    std::shared_ptr<ReplaceGate> replace_state = std::make_shared<ReplaceGate>();
    struct TextJob {
        std::uint64_t job_id = 0;
        bool cancel_sent = false;  // = cancelled
        bool has_outcome = false;  // = finished_at is set: the job ended with JobDone or JobFailed
        RequestSummary summary{};  // what the result area and the history need of the request
        std::chrono::steady_clock::time_point started{};
        bool automatic = false;
        bool strip_markup = false;  // the request's `strip_html_xml_tags`
        // What the result view has taken of the streaming answer.
        std::optional<std::chrono::steady_clock::time_point> first_text_at{};
        std::size_t shown_len = 0;  // bytes of the live text already shown
        pair::TagGate gate{};       // keeps a leading language tag off the screen
        std::string streamed_line{};  // the result line still being received
    };
    std::optional<TextJob> text_job;  // = App.status's running job
    struct ImageJob {
        std::uint64_t job_id = 0;
        std::optional<std::string> name{};  // what the result area shows of the image
        uint32_t source_width = 0;
        uint32_t source_height = 0;
        std::chrono::steady_clock::time_point started{};
        std::string provider_id{};
        bool strip_markup = false;
    };
    std::optional<ImageJob> image_job;
    struct PageJob {
        std::uint64_t job_id = 0;
        std::chrono::steady_clock::time_point started{};
        std::string provider_id{};
        uint64_t pages_done = 0;  // = the parts finished
        uint64_t page_count = 0;  // = the part count
        bool strip_markup = false;
        // One part per page in page order, and beside each its text once read (none without one).
        std::vector<PagePart> parts{};
        std::vector<std::optional<std::string>> texts{};
        uint64_t failed_pages = 0;
        bool texts_applied = false;  // the read texts have become the source
        std::optional<DocumentDescription> description{};
    };
    std::optional<PageJob> page_job;  // = App.document_job, the scanned pages' reading
    // What a failed save replaced: the result state then, and the notice to put back.
    struct SaveStash {
        ResultState result;
        std::optional<StatusNotice> notice;
    };
    std::optional<SaveStash> save_stash;

    // (frame logic state)
    std::shared_ptr<LiveJob> live_job;  // none: the engine's
    std::vector<std::size_t> part_marks;  // the result line at which each part of the answer began

    // (key-store worker state)
    // The requests' road to `vlm-keys`; none while no worker runs.
    std::optional<channel::Sender<KeyStoreRequest>> key_requests;
    std::shared_ptr<app::KeyStoreAnswers> key_answers = std::make_shared<app::KeyStoreAnswers>();

    // (request start state)
    bool last_was_improvement = false;      // the improve flag of the latest start (= last mode)
    bool auto_translation_failed = false;   // = the typing-source flag; cleared by a user's start
    uint64_t source_generation = 0;         // raised by every start
    std::optional<uint32_t> document_pages;  // the imported document's page count, when known
    std::optional<std::string> long_document_prompt;
    std::optional<PendingLongDocument> pending_long_document;
    std::optional<std::string> confirmed_long_text;  // a long text the user agreed to send
    PendingKeyStart pending_key_start;
    std::optional<SpeechKeyWait> speech_key_wait;
    std::optional<ParkedImage> parked_image;
    std::optional<std::string> image_send_prompt;
    std::optional<ParkedPages> parked_pages;
    std::optional<std::string> pdf_send_prompt;
    uint64_t job_counter = 0;  // the last job id handed out
    std::optional<std::string> last_source;  // = App.last_job_source, the latest started text
    // The usage snapshot is asked for once per run, with the first request.
    bool usage_asked = false;
    bool usage_loaded = false;  // = UsageView::loaded
    std::optional<std::chrono::year_month_day> usage_day;  // = UsageView::today
    uint64_t usage_generation = 0;

    // (worker answers state)
    bool keys_verified = false;      // the stored keys were checked once this run
    bool assistant_decided = false;  // whether the assistant opens by itself was settled this run
    // = App.key_probe_result: the first-launch probe's byte, none before it answered.
    static constexpr uint8_t no_probe_answer = 0xFF;
    uint8_t key_probe_result = no_probe_answer;
    std::optional<std::future<uint8_t>> onboarding_probe;
    // The dialogs' one-answer channels; none while no dialog of the kind is open.
    std::optional<std::future<std::optional<std::string>>> folder_reply;
    std::optional<std::future<std::optional<std::filesystem::path>>> file_reply;
    // The save in progress: the text written and the result record as it stood when it began.
    struct SaveJob {
        std::string text;
        ResultState status;
        std::future<SaveAnswer> answer;
    };
    std::optional<SaveJob> save_job;
    // The clipboard worker's file lists; none until that worker runs.
    std::shared_ptr<app::AnswerList<FileListAnswer>> clipboard_answers;
    std::optional<std::string> pending_paste;  // for the source pane, at its cursor

    // (files state)
    // The metadata examiner of offered paths, shared with every examination thread.
    std::shared_ptr<const app::PathExaminer> path_examiner =
        std::make_shared<const app::PathExaminer>(app::examine_path);
    std::shared_ptr<app::ExaminationAnswers> examination_answers = std::make_shared<app::ExaminationAnswers>();
    std::shared_ptr<app::ImportAnswers> import_answers = std::make_shared<app::ImportAnswers>();
    // How the PDF reader starts its child; tests name the program, whose own file they are not.
    std::optional<pdf_text::ChildCommand> pdf_child_command = pdf_text::own_program_command();
    app::DialogRunner run_dialog = platform::run_dialog_program;
    app::SaveWriting save_writing;
    std::function<std::tm()> local_time;
    // What a scanned document's page reading puts beside its first read text: its name, page
    // count and warnings; taken by the next page reading.
    std::optional<DocumentDescription> pages_description;
    // The attached image's preview as the source pane shows it: the "source-image" texture and
    // its size in points.
    struct SourceImage {
        std::shared_ptr<const toolkit::Texture> texture;
        float width = 0;
        float height = 0;
    };
    std::optional<SourceImage> source_image;

    // (document, provider and list events state)
    std::optional<std::pair<uint64_t, uint64_t>> cache_stats;  // entries and bytes
    uint64_t history_generation = 0;  // = App.history_request; older history answers are dropped
    uint64_t image_generation = 0;    // the image answers' ticket; raised when read pages replace the source

    // (hot-key events state)
    SelectionReader selection_reader;  // serves the next capture only; empty: the desktop's reader
    uint64_t replace_seq = 0;          // replacement starts that passed the provider and key checks

    // (dispatcher state)
    std::optional<std::chrono::year_month_day> update_dismissed_on;
    bool cache_clearing = false;     // a ClearCache is on its way
    uint64_t cache_generation = 0;   // raised with each cache command; older answers are dropped
    struct DictationChoice {
        std::size_t engine = 0;  // a row of the speech engines
        std::string model;
    } dictation_choice;
    std::optional<std::string> dictation_note;  // what the preferences say about the resolution
    uint8_t source_typing_mark = 0;  // 2 after an edit: the typing timer may translate
    std::optional<std::chrono::steady_clock::time_point> last_source_edit;
    std::optional<std::chrono::steady_clock::time_point> last_warm_up;
    // Tickets of the examination and reading answers; raised when the source changes.
    uint64_t import_generation = 0;
    uint64_t examination_generation = 0;

    // Read-aloud and dictation: their starts, what the frame takes of them, and their ends.
    // (speech)
    // Stops a running reading, then reads the trimmed text aloud on `vlm-reading`, segment by
    // segment; a blank text starts nothing.
    void start_reading(toolkit::Context& context, std::string text, std::string language, VoiceChoice choice,
                       std::optional<SecretString> key);
    // Stops a running reading, then records and transcribes on `vlm-dictation` in the source
    // language (none on detection).
    void start_dictation(toolkit::Context& context, VoiceChoice choice, std::optional<SecretString> key);
    // Sets the running reading's stop flag and forgets it; the reading flag goes off.
    void stop_read_aloud();
    // Abandons a running dictation: no transcription, no text, no repaint; the display goes idle.
    void abandon_dictation();
    // Steps 11 and 12 of the workers' answers: the reading's state and the dictation's events.
    void take_reading_state(toolkit::Context& context);
    void take_dictation_events(toolkit::Context& context);

    std::optional<app::ReadingHandle> reading;  // = App.reading; `view_state.speaking` is its flag
    std::shared_ptr<std::mutex> speech_lock = std::make_shared<std::mutex>();
    std::optional<app::DictationHandle> dictation;  // = App.dictation_link
    // The microphone is being opened; the display then shows the recording already.
    bool dictation_starting = false;
    Sleeper* speech_sleeper = &thread_sleeper();  // the speech workers' pauses

    // The source, result and request messages of the dispatcher, the clipboard and image workers
    // and the raw input's clipboard chords.
    // (source and result actions)
    // Handles one source, result or request message; false for a message of another group.
    bool run_source_action(toolkit::Context& context, const UiMessage& message);
    // The running `vlm-clipboard`, started first when none runs; none when it cannot start.
    [[nodiscard]] app::ClipboardWorker* read_clipboard();
    // Starts `vlm-image` on a pasted picture with the active provider's limits.
    void start_image_paste(toolkit::Context& context, std::shared_ptr<const ColorImage> image);
    // The reset steps the handlers share, each done whole.
    void stop_import();
    // The attached image leaves with its texture, its send question and any answer still coming.
    void drop_image();
    void drop_parked_items();
    void cancel_page_job();
    void empty_result_area();
    // A text, page or image request runs.
    [[nodiscard]] bool request_running() const;
    // The result's whole text, else its lines joined; none when there is neither.
    [[nodiscard]] std::optional<std::string> shown_translation() const;
    // The language the shown translation is in: the answer's, else the chosen target's.
    [[nodiscard]] std::string result_language_code() const;

    // A dictation runs; while it is locked (transcribing) a second Dictate does nothing.
    [[nodiscard]] bool dictation_running() const;
    [[nodiscard]] bool dictation_locked() const;
    // Ends the recording, which is then transcribed; the display shows nothing until it says so.
    void stop_dictation(toolkit::Context& context);

    // (history, usage and assistant)
    // Handles one history, usage, cache, model-picker or assistant message; false for another group.
    bool run_screen_action(toolkit::Context& context, const UiMessage& message);

    bool clipboard_keys_on = true;  // off: the raw input reaches the pass unchanged
    app::PasteChord paste_chord;
    // The chord's modifiers, for the frame that delivers its answer only.
    std::optional<toolkit::Modifiers> paste_chord_modifiers;
    main_window::PasteKeys paste_keys;
    std::uint64_t source_laid_out_frame = 0;  // the toolkit frame of the last main-screen pass
    std::shared_ptr<const ColorImage> pasted_image;  // taken by `UiMessage::PasteImage`
    std::optional<app::ClipboardWorker> clipboard_worker;
    std::shared_ptr<app::ImageAnswers> image_answers = std::make_shared<app::ImageAnswers>();
    std::optional<ImagePreview> image_thumbnail;  // the attached image's preview
    std::optional<std::chrono::steady_clock::time_point> last_cancel;  // of the Cancel button
    std::vector<std::filesystem::path> dropped_files;  // this frame's, for `UiMessage::ImportDropped`

    // (main window state)
    bool can_hide_to_tray = false;     // close_to_tray with a tray; the footer reads it
    bool update_seen_pending = false;  // the update notice went up and was not yet seen
    bool auto_translate_hold = false;  // the typing timer waits for a new selection
    bool warmed_while_shown = false;   // preconnect ran since the window became visible
    app::SavedGeometry saved_geometry;  // starts empty, so the first normal frame sends
    std::optional<app::SentSettings> sent_settings;  // with a bridge only
    bool files_hovered = false;        // files are dragged over the window

    // (palette and preferences)
    // Whether a Super key is held down, for a recorded chord; empty: the desktop's keyboard.
    std::function<bool()> super_held;

private:
    void build(toolkit::Context& context, toolkit::Window* window, StartupRecord record);
    [[nodiscard]] const ProvidersView& providers() const { return view_state.settings.providers; }
    [[nodiscard]] ProvidersView& providers() { return view_state.settings.providers; }

    // Steps of the exit.
    // (shut-down)
    void store_keys_before_exit();
    void flush_engine_before_exit();
    void stop_document_reader();

    // Parts of a source edit.
    void forget_previous_source();
    bool stop_source_jobs();

    // Steps of taking the workers' answers.
    // (worker answers)
    void apply_key_answers(toolkit::Context& context);
    void apply_key_store_answer(toolkit::Context& context, key_store::Stored stored);
    void verify_keys_once(toolkit::Context& context);
    void run_key_probe(toolkit::Context& context);
    void take_dialog_answers(toolkit::Context& context);
    void take_save_answer(toolkit::Context& context);
    void take_clipboard_answers(toolkit::Context& context);
    // (files)
    void take_examination_answers(toolkit::Context& context);
    void take_import_answers(toolkit::Context& context);
    void start_document_import(toolkit::Context& context, ExaminationAnswer answer);
    void start_image_file(toolkit::Context& context, ExaminationAnswer answer);
    void take_imported_text(toolkit::Context& context, ImportAnswer answer, ImportedText imported);
    void take_image_answers(toolkit::Context& context);
    void show_image_failure(toolkit::Context& context, ImageFailure failure);
    // The "source-image" texture and its size in points; none without a preview.
    void show_image_preview(toolkit::Context& context, std::optional<ImagePreview> preview);
    void take_prepared_image(toolkit::Context& context, ImageAnswer answer);
    void show_status_message(toolkit::Context& context, std::string text);

    // Steps of the raw input's clipboard chords.
    // (source and result actions)
    void deliver_paste(toolkit::InputLog& input);
    void ask_for_paste(toolkit::InputLog& input);

    // Parts of the hot-key events.
    void start_selection(toolkit::Context& context, HotkeyAction action);
    void start_replacement(toolkit::Context& context);
    [[nodiscard]] ReplaceJob replace_job_for(std::size_t index, const ProviderInfo& entry,
                                             std::optional<SecretString> key);
    // A captured or replaced selection becomes the source; what belonged to the earlier one goes.
    void replace_source(std::string text);

    // Steps of the frame logic.
    // (frame logic)
    void run_typing_timer(toolkit::Context& context);
    [[nodiscard]] bool typing_may_translate() const;
    void end_recording_when_minimized(toolkit::Context& context);
    void handle_events(toolkit::Context& context);
    // Parts of the job events.
    struct FinishedJob {
        const FinishedAnswer& answer;
        const std::optional<engine::TokenUsage>& usage;
        std::chrono::steady_clock::time_point now;
        bool from_cache = false;
    };
    void show_streamed(TextJob& job, std::string_view piece);
    void append_shown(TextJob& job, std::string_view shown);
    void image_read(toolkit::Context& context);
    void take_read_text(std::string_view text, const std::optional<std::string>& name);
    void text_job_done(toolkit::Context& context, const std::optional<engine::TokenUsage>& usage);
    void show_answer(toolkit::Context& context, const FinishedJob& finished);
    [[nodiscard]] bool record_answer(const FinishedJob& finished);
    [[nodiscard]] JobStats answer_figures(const FinishedJob& finished) const;
    void show_cancelled(toolkit::Context& context);
    void image_failed(toolkit::Context& context, const JobError& error);
    void text_job_failed(toolkit::Context& context, const JobError& error);
    [[nodiscard]] listed::ListedPrices usage_listed_prices() const;

    AppServices services_;
    FreedHeapWatch freed_heap_;
};

}  // namespace vellumary

namespace vellumary::app {

// How long the exit waits for a document reader to stop.
inline constexpr std::chrono::milliseconds document_reader_grace{1000};
// The exit's waits, each within its own limit: the keyring's answer, the engine's files, the
// document reader and the instance listener. A quit not taken by then has met a hung window.
inline constexpr std::chrono::milliseconds exit_time_limit =
    key_store_flush_limit + engine::flush_deadline + document_reader_grace + InstanceListener::stop_wait;

// The toolkit's application factory over the start-up record (moved in once).
[[nodiscard]] toolkit::AppFactory create(StartupRecord record, AppServices services = {});

// Sends each command on the App's own engine, from any thread.
[[nodiscard]] std::function<void(EngineCommand)> send_command(std::shared_ptr<Engine> engine);

// Hands each command to the App's `spawn_command`; the App outlives every holder.
[[nodiscard]] std::function<void(EngineCommand)> spawn_command_closure(App& app);

// One pending part per scanned page, in page order.
[[nodiscard]] std::vector<PagePart> page_parts(std::span<const ScannedPage> pages);

// Recomputes which entries the history screen lists: all of them for a blank search, else those
// whose source or translation contains the search text, letter case ignored.
void history_matches(HistoryView& history);

// The catalogue's shown name of an id (exact), empty for any other text.
[[nodiscard]] std::string_view provider_display_name(std::string_view provider_id);

}  // namespace vellumary::app
