// What a hot-key press does: it cancels a running in-place replacement, brings the first-launch
// assistant forward, reads the selection for the window, or starts a replacement. Then what the
// selection read and the ended replacement bring back.
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "core/translate/interface_texts.h"
#include "src/app/state/app.h"
#include "src/app/hotkeys/replace_job.h"
#include "src/app/requests/translation_start.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view app_target = "Vellumary::app";
constexpr std::string_view policy_target = "Vellumary::app::policy";
// The size setting is in kilobytes while the job's limit is in bytes.
constexpr uint64_t units_per_kb = 1024;

std::string_view action_name(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::Translate: return "Translate";
        case HotkeyAction::Improve: return "Improve";
        case HotkeyAction::TranslateAndReplace: break;
    }
    return "TranslateAndReplace";
}

// "N ms" from the press to now, "?" when no press was kept.
std::string elapsed_text(std::optional<Clock::time_point> pressed, Clock::time_point now) {
    if (!pressed) return "?";
    // A press later than `now` counts as 0 ms rather than a negative time.
    const auto elapsed = now > *pressed ? now - *pressed : Clock::duration::zero();
    return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The status text of a failed capture; none for a kind this build does not know.
std::optional<std::string_view> capture_failure_key(SelectionError error) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new error here.
    switch (error) {
        case SelectionError::NothingCopied: return "StatusClipboardEmpty";
        case SelectionError::ClipboardBusy: return "StatusCopyFailed";
        case SelectionError::AccessibilityDenied: return "StatusAccessibilityDenied";
        case SelectionError::KeystrokesUnsupported: return "HotkeyReplaceWayland";
        case SelectionError::OwnWindow: return "StatusReplaceOwnWindow";
        case SelectionError::KeystrokesRefused: return "StatusReplaceRefused";
    }
    return std::nullopt;
}

// Whether the window hears of the outcome at all: the three silent endings and any code this
// build does not know change nothing.
bool reaches_window(ReplaceOutcome outcome) {
    switch (outcome) {
        case ReplaceOutcome::Pasted:
        case ReplaceOutcome::Busy:
        case ReplaceOutcome::Cancelled: return false;
        case ReplaceOutcome::NothingSelected:
        case ReplaceOutcome::TooLong:
        case ReplaceOutcome::TranslationFailed:
        case ReplaceOutcome::WindowChanged:
        case ReplaceOutcome::ClipboardFailed:
        case ReplaceOutcome::SourceEchoed:
        case ReplaceOutcome::OwnWindow:
        case ReplaceOutcome::KeystrokesRefused: return true;
    }
    return false;
}

// The plain notice of an ended replacement; none for a failed translation, shown as a job error.
std::optional<std::string> replace_notice_text(ReplaceOutcome outcome) {
    // Each outcome that reaches_window lets through needs a text here, apart from
    // TranslationFailed; otherwise the window would come forward without a new notice.
    switch (outcome) {
        case ReplaceOutcome::NothingSelected: return std::string(i18n::tr("StatusClipboardEmpty"));
        case ReplaceOutcome::TooLong: return std::string(i18n::tr("StatusReplaceTooLong"));
        case ReplaceOutcome::WindowChanged: return std::string(i18n::tr("StatusReplaceNotPasted"));
        case ReplaceOutcome::ClipboardFailed: return std::string(i18n::tr("StatusCopyFailed"));
        case ReplaceOutcome::SourceEchoed:
            return errors::translate_error_text(TranslateError::SourceEchoed{}, errors::interface_texts());
        case ReplaceOutcome::OwnWindow: return std::string(i18n::tr("StatusReplaceOwnWindow"));
        case ReplaceOutcome::KeystrokesRefused: return std::string(i18n::tr("StatusReplaceRefused"));
        case ReplaceOutcome::Pasted:
        case ReplaceOutcome::Busy:
        case ReplaceOutcome::Cancelled:
        case ReplaceOutcome::TranslationFailed: break;
    }
    return std::nullopt;
}

StatusNotice plain_notice(std::string text) { return StatusNotice{app::plain_kind, std::move(text), ""}; }

}  // namespace

// The checks run in order of precedence. A running replacement turns any hot key into a cancel,
// even while the assistant is open; an open assistant then takes the press; only after that does
// the action itself count.
void App::on_event(toolkit::Context& context, AppEvent::RunAction event) {
    if (replace_state->busy()) {
        log::info(app_target, "[Hotkey] pressed during an in-place replacement — cancelling it");
        replace_state->cancel();
        return;
    }
    if (view_state.screen == Screen::Assistant) {
        log::info(app_target, "[Hotkey] pressed while the assistant is open — bringing it back");
        show_window(context);
        return;
    }
    const bool replaces = event.action == HotkeyAction::TranslateAndReplace;
    // A replacement goes ahead even when the assistant is due, since start_replacement reports a
    // missing provider or key itself.
    if (!replaces && onboarding_due()) {
        log::info(app_target, "[Hotkey] pressed while the assistant is due — opening it");
        show_window(context);
        open_onboarding(context);
        return;
    }
    if (replaces) {
        start_replacement(context);
    } else {
        start_selection(context, event.action);
    }
}

// Starts a worker that reads the selection and returns at once. The text or the error comes back
// later as a SelectionCaptured event, which also decides whether a translation starts.
void App::start_selection(toolkit::Context& context, HotkeyAction action) {
    preconnect(true);
    // Kept for the log line of the SelectionCaptured handler, which takes it out again.
    hotkey_pressed_at = clock_now();
    const bool copy = view_state.settings.general.auto_copy_on_hotkey;
    log::info(app_target, "[Hotkey] {} — reading the selection (copy {})", action_name(action), copy);
    // A reader placed in the member serves a single press: the exchange leaves it null, so the
    // next press uses app::selection_reader unless another has been set.
    SelectionReader reader = std::exchange(selection_reader, nullptr);
    if (!reader) reader = app::selection_reader;
    auto started = app::start_selection_worker(services_.spawn_thread,
                                               app::SelectionJob{std::move(reader), event_queue, action, copy});
    // On failure no SelectionCaptured event will follow, so the window is shown from here instead.
    if (started) return;
    log::warn(app_target, "the selection could not be read ({})", started.error());
    show_window(context);
}

// Checks whatever could refuse the replacement before entering the shared state, so the early
// returns have nothing to release. A text job that was cancelled or already has its outcome does
// not count as the window translating.
void App::start_replacement(toolkit::Context& context) {
    // A replacement never interrupts the window's own translation.
    if (text_job && !text_job->cancel_sent && !text_job->has_outcome) {
        log::info(app_target, "[Replace] refused — the window is translating");
        show_window(context);
        return;
    }
    // A start to the tray held the former version's keys back; a window brought forward would start it.
    if (settings_bridge) settings_bridge->start_deferred_import(services_.spawn_thread);
    const auto provider = active_provider();
    if (!provider) {
        show_window(context);
        show_job_error(TranslateError::NoProvider{}, StatusNotice{app::preferences_kind, "", ""}, context);
        return;
    }
    const auto& [index, entry] = *provider;
    std::optional<SecretString> key = usable_key(index);
    // Refuses only when all three hold: no usable key at hand, a provider that requires one, and a
    // row that records none. If the row does record a key, the job goes on without it and has the
    // key store in its request.
    if (!key && catalog::requires_key(entry.auth_style) && !providers().rows[index].has_api_key) {
        show_window(context);
        show_job_error(errors::to_translate_error(entry.id, ProviderError::NoKey{}, errors::interface_texts()),
                       StatusNotice{app::preferences_kind, "", ""}, context);
        return;
    }
    // Raised before the attempt to enter, so a refused press uses up a number: the numbers may
    // have gaps, but two jobs do not share one.
    ++replace_seq;
    if (!replace_state->try_enter()) {
        // The key copy is wiped as it goes.
        log::info(app_target, "[Replace] refused — another replacement holds the handle");
        return;
    }
    // Set before the thread exists, so that the job can see from its first step that the state has
    // already been entered on its behalf.
    replace_state->pre_entered.store(true);
    auto started = app::start_replace_thread(services_.spawn_thread, replace_job_for(index, entry, std::move(key)));
    if (started) return;
    log::warn(policy_target, "the replacement's thread could not start ({})", started.error());
    // The exchange lets just one side act on the flag: leave() is called here only if nobody has
    // taken it over, so the state is not left twice.
    if (replace_state->pre_entered.exchange(false)) replace_state->leave();
    event_queue->post(AppEvent{AppEvent::ShowWindow{}});
}

// Gathers what the job needs while still on the window's thread, so settings and view state are
// read here and not from the replacement's thread. The key is moved into the request. What the job
// reports comes back through the event queue, and replace_state stays shared with the window so
// that a later hot key can cancel it.
ReplaceJob App::replace_job_for(std::size_t index, const ProviderInfo& entry, std::optional<SecretString> key) {
    app::ReplaceRequest request;
    request.settings = request_settings(index, entry.id);
    // The backup follows the window's choice, which may not have reached the settings file yet.
    const BackupView& backup = view_state.settings.backup;
    request.settings.auto_backup_translations = backup.auto_backup_translations;
    request.settings.backup_directory_path = backup.backup_directory_path;
    request.settings.backup_retention_days = backup.backup_retention_days;
    request.settings.backup_retention_confirmed = backup.backup_retention_confirmed;
    if (key) request.key = std::move(*key);
    request.provider = entry;
    request.request_id = replace_seq;
    // Fetched on first need and kept in the member, so later replacements use the same ledger.
    if (!usage_ledger) usage_ledger = services_.usage_ledger();
    request.usage_ledger = usage_ledger;
    request.listed_prices_path = listed_prices_path;
    request.engine_seams = services_.engine;
    request.key_store = key_store;
    request.cache = translation_cache;
    request.history = history_store;
    // Sent from the replacement's thread: the engine is made here, on the window's.
    request.record = services_.command_sink ? services_.command_sink : app::send_command(engine());
    // Widened to 64 bits before the multiplication, so a large setting does not overflow: 512 KB
    // gives 524288 bytes.
    const uint64_t limit = uint64_t{view_state.settings.general.clipboard_max_size_kb} * units_per_kb;
    return app::replace_job(app::replace_context(std::move(request)), replace_state, event_queue, limit);
}

// Takes the worker's answer. A failed read, blank text or an unchanged source only brings the
// window forward, with a notice where there is one; the source, the shown result and a running job
// stay as they are. Other text replaces the source and may start a translation.
void App::on_event(toolkit::Context& context, AppEvent::SelectionCaptured event) {
    // The exchange clears the press time, so an event without a press of its own logs "?" instead
    // of an old time.
    const std::string elapsed = elapsed_text(std::exchange(hotkey_pressed_at, std::nullopt), clock_now());
    log::info(app_target, "[Hotkey] selection read in {} → {}", elapsed, event.result ? "ok" : "error");
    if (!event.result) {
        const std::optional<std::string_view> key = capture_failure_key(event.result.error());
        show_window(context);
        if (key) view_state.result.notice = plain_notice(std::string(i18n::tr(*key)));
        // An empty selection leaves the shown result's cached mark alone; the other errors drop
        // it.
        if (event.result.error() != SelectionError::NothingCopied) view_state.result_cached = false;
        context.request_repaint();
        return;
    }
    std::string& text = *event.result;
    show_window(context);
    // Trimming serves this test only: text that passes becomes the source with its outer
    // whitespace intact.
    if (unicode::trim(text).empty()) {
        view_state.result.notice = plain_notice(std::string(i18n::tr("StatusClipboardEmpty")));
        context.request_repaint();
        return;
    }
    // Applies to Translate alone, so Improve can run again on the same text. The comparison is
    // exact: one additional space makes it a new source.
    if (event.action == HotkeyAction::Translate && text == view_state.source_text) {
        view_state.result.notice = plain_notice(std::string(i18n::tr("StatusSourceUnchanged")));
        context.request_repaint();
        return;
    }
    // The former job is stopped before its state is cleared and before the source changes, so it
    // is not left running against the new text.
    cancel_text_job();
    ResultState& result = view_state.result;
    result.job_progress = {};
    result.job_stats.reset();
    result.notice.reset();
    result.detected_language.reset();
    result.effective_target.reset();
    result.job_state = JobState::Done;
    view_state.result_cached = false;
    replace_source(std::move(text));
    reset_result();
    set_idle_icon();
    context.request_repaint();
    // Improve starts without asking the settings, while Translate waits for the user unless
    // auto_translate_on_clipboard is on. Any other action just leaves the text in the window.
    if (event.action == HotkeyAction::Improve) {
        start_translation(context, false, true, false, false);
    } else if (event.action == HotkeyAction::Translate && view_state.settings.general.auto_translate_on_clipboard) {
        start_translation(context, false, false, false, false);
    }
}

// Swaps in a new source and drops what belonged to the old one. It does not stop a running text
// job or clear the result: both callers cancel the job first and deal with the result themselves.
void App::replace_source(std::string text) {
    // A deadline left from typing would otherwise start a translation of the text that has just
    // been put in.
    typing_deadline.reset();
    view_state.source_text = std::move(text);
    pending_key_start.state = KeyWaiter::Nobody;
    part_marks.clear();
    // The document's name, its note, the reading in progress, the pending image and pages and the
    // attachment with its preview; the examination and reading tickets are raised and the reader
    // is told to stop.
    forget_previous_source();
    document_pages.reset();
    // Not covered by forget_previous_source, which raises the import and examination tickets only.
    ++image_generation;
    // A running page job was cancelled with the window's text job.
}

// Brings the window up to date after a replacement that ended with something to tell. The report
// may carry the selected text, a translation, both or neither, and each part is taken over only if
// present.
void App::on_event(toolkit::Context& context, AppEvent::ReplaceEnded event) {
    ReplaceReport& report = event.report;
    // Returns before show_window, so a successful paste does not pull the window in front of the
    // program the user is working in.
    if (!reaches_window(report.outcome)) return;
    show_window(context);
    cancel_text_job();
    if (report.selected) replace_source(std::move(*report.selected));
    // The old result goes even if only the selection came back, so a former translation does not
    // stand beside a new source.
    if (report.selected || report.translation) {
        view_state.result_paragraphs.clear();
        view_state.result_full_text.reset();
    }
    if (report.translation) {
        // The lines are split off first, because the next statement moves the string away.
        view_state.result_paragraphs = widgets::split_lines(*report.translation);
        view_state.result_full_text = std::move(*report.translation);
    }
    view_state.result_cached = false;
    const bool failed_translation = report.outcome == ReplaceOutcome::TranslationFailed;
    // A Retry then translates the source rather than improving it.
    if (failed_translation || report.outcome == ReplaceOutcome::SourceEchoed) last_was_improvement = false;
    if (failed_translation) {
        // A failure reported without an error still gets a job error, built from an empty Message.
        const TranslateError error = report.error.value_or(TranslateError::Message{});
        // This clears the translation taken over above unless the error is a truncated answer,
        // whose partial text stays visible. It also requests the repaint, hence the return.
        show_job_error(error, StatusNotice{app::status_kind(error), "", ""}, context);
        return;
    }
    if (auto text = replace_notice_text(report.outcome)) view_state.result.notice = plain_notice(std::move(*text));
    context.request_repaint();
}

}  // namespace vellumary
