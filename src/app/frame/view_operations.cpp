// The view operations the dispatcher's handlers call: a source edit, hiding to the tray, opening
// the first-launch assistant, and the refreshes the preferences ask for when they open.
#include "core/settings/speech_engines.h"
#include "src/app/state/app.h"
#include "src/app/settings/settings_edits.h"
#include "src/platform/windows.h"

namespace vellumary {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto quiet_spell = std::chrono::seconds(30);
constexpr auto stale_warm_up = std::chrono::seconds(60);
constexpr auto typing_pause = std::chrono::milliseconds(600);

// A recorded instant after `now` counts as no time passed.
Clock::duration since(std::optional<Clock::time_point> then, Clock::time_point now) {
    // No recorded instant also yields zero, so a caller that treats "never" as long ago must test
    // for it separately.
    if (!then || *then > now) return Clock::duration::zero();
    return now - *then;
}

}  // namespace

void App::on_source_edited(toolkit::Context& context, Clock::time_point now) {
    view_state.result_cached = false;
    forget_previous_source();
    source_typing_mark = 2;
    if (stop_source_jobs()) context.request_repaint();

    // Reads the previous edit's time, which is why last_source_edit is overwritten only further
    // down.
    const bool after_quiet = !last_source_edit || since(last_source_edit, now) >= quiet_spell;
    // Covers steady typing without a quiet spell: with an edit every 5 seconds from 0, the
    // connection is warmed at 0 and again at 60 seconds.
    const bool stale = since(last_warm_up, now) >= stale_warm_up;
    if (!last_warm_up || after_quiet || stale) {
        last_warm_up = now;
        preconnect(true);
    }
    last_source_edit = now;

    if (view_state.settings.general.translate_while_typing) {
        // Each edit moves the deadline: edits at 0 and 400 ms leave it at 1000 ms. The delayed
        // repaint provides a frame at that time even if no input arrives.
        typing_deadline = now + typing_pause;
        context.request_repaint_after(std::chrono::duration<double>(typing_pause).count());
    }
}

void App::forget_previous_source() {
    parked_image.reset();
    image_send_prompt.reset();
    parked_pages.reset();
    pdf_send_prompt.reset();
    view_state.import_name.reset();
    view_state.import_note.reset();
    view_state.document_caption.reset();
    clear_attachment();
    // Raising the tickets lets a result that was started for the former source be told from a
    // current one when it arrives late.
    ++import_generation;
    ++examination_generation;
    document_readers->stop.store(true);
}

bool App::stop_source_jobs() {
    // Both calls run before the results are joined; written as one `||` expression, a removed
    // image would keep the job from being aborted.
    const bool image_stopped = remove_image();
    const bool pages_stopped = abort_job();
    return image_stopped || pages_stopped;
}

void App::hide_to_tray(toolkit::Context& context) {
    unpin_deadline.reset();
    if (pinned) {
        pinned = false;
        if (window_handle != 0) windows::unpin(window_handle);
    }
    // A chord still being recorded is abandoned: while it records no hot key is held.
    view_state.settings.recording_slot = no_recording_slot;
    register_hotkeys(context);
    abandon_dictation();
    // Without a tray icon to bring it back the window is only minimised, and window_shown keeps
    // its value.
    if (!close_to_tray || !tray_available()) {
        context.send_viewport_command(toolkit::ViewportCommand::Minimize);
        return;
    }
    context.send_viewport_command(toolkit::ViewportCommand::Hide);
    window_shown->store(false);
}

void App::open_onboarding(toolkit::Context& context) {
    view_state.assistant = AssistantState{};
    // Clears earlier key test outcomes, so the assistant starts with each provider untested.
    for (ProviderRow& row : providers().rows) row.test = KeyTestState::Untested{};
    view_state.screen = Screen::Assistant;
    assistant_offered = true;
    assistant_seen = true;
    send_settings_edit([](Settings& settings) { app::mark_onboarding_offered(settings); });
    context.request_repaint();
}

void App::post_refresh() {
    cache_clearing = false;
    if (!translation_cache) return;
    // The ticket is raised as the request is built, so the request carries the newest number.
    spawn_command(EngineCommand{EngineCommand::ReportCacheStats{translation_cache, ++cache_generation}});
}

void App::refresh_dictation_choice() {
    const engines::Resolved resolved = engines::resolve(view_state.settings.speech.stt, SpeechKind::Dictation);
    // The resolved engine is a reference into ENGINES, so the pointer difference is its index: the
    // third entry gives 2. A reference to a copy would make this subtraction invalid.
    dictation_choice.engine = static_cast<std::size_t>(&resolved.engine - engines::ENGINES.data());
    dictation_choice.model = std::string(resolved.model);
    dictation_note.reset();
}

}  // namespace vellumary
