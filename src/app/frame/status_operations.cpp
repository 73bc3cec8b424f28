// What the window shows after a failed job, a failed save or a speech button that cannot work,
// and the tray icon that goes with it.
#include "core/i18n/i18n.h"
#include "core/translate/interface_texts.h"
#include "src/app/state/app.h"
#include "src/app/state/save_failure.h"
#include "src/platform/tray_icon.h"

namespace vellumary {

namespace {

constexpr uint8_t hint_kind = 1;
constexpr uint8_t failure_kind = 3;

// A failed job's result state: the notice, the model and its vision byte kept, the rest cleared.
void fail_result(ResultState& result, StatusNotice notice) {
    result.job_progress = {};
    result.job_stats.reset();
    result.notice = std::move(notice);
    result.detected_language.reset();
    result.effective_target.reset();
    result.direction_guessed = false;
    result.result_saved = false;
    result.job_state = JobState::Failed;
}

// The reason up to its first line feed, without a carriage return before it.
std::string_view first_line(std::string_view reason) {
    std::string_view line = reason.substr(0, reason.find('\n'));
    if (line.size() < reason.size() && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

void App::set_tray_state(TrayIconState state) {
    if (!tray_icon || !tray_icon->icon) return;
    // An image that cannot be made leaves the current one.
    if (auto image = tray::icon(state)) tray_icon->icon->set_icon(*image);
}

void App::set_idle_icon() { set_tray_state(TrayIconState::Idle); }

void App::show_job_error(const TranslateError& error, StatusNotice notice, toolkit::Context& context) {
    view_state.result_cached = false;
    notice.text = errors::translate_error_text(error, errors::interface_texts());
    if (view_state.import_note) notice.text += " " + *view_state.import_note;
    fail_result(view_state.result, std::move(notice));
    // A cut answer keeps what arrived on screen.
    if (!error.get_if<TranslateError::TranslationTruncated>()) {
        view_state.result_paragraphs.clear();
        view_state.result_full_text.reset();
    }
    set_tray_state(TrayIconState::Error);
    context.request_repaint();
}

void App::show_image_error(toolkit::Context& context, const ImageError& error) {
    view_state.result_cached = false;
    const bool settled_in_preferences = std::holds_alternative<ImageError::NoProvider>(error.value) ||
                                        std::holds_alternative<ImageError::ModelNoVision>(error.value);
    StatusNotice notice;
    notice.kind = settled_in_preferences ? hint_kind : failure_kind;
    notice.text = errors::image_error_text(error, errors::interface_texts());
    ResultState& result = view_state.result;
    fail_result(result, std::move(notice));
    if (!view_state.result_full_text) {
        result.job_model.reset();
        result.job_model_vision = VisionSupport::Undetermined;
    }
    set_tray_state(TrayIconState::Error);
    context.request_repaint();
}

void App::show_speech_hint(toolkit::Context& context, bool read_aloud, bool quiet) {
    if (quiet) return;
    StatusNotice notice;
    notice.kind = hint_kind;
    notice.text = std::string(i18n::tr(read_aloud ? "SpeakerBtnTooltip" : "MicBtnTooltip"));
    view_state.result.notice = std::move(notice);
    view_state.result_cached = false;
    context.request_repaint();
}

void App::show_save_error(toolkit::Context& context, std::string_view reason) {
    ResultState& result = view_state.result;
    result.result_saved = false;
    std::optional<SaveStash> stash = std::exchange(save_stash, std::nullopt);
    std::optional<StatusNotice> remembered = result.notice;
    // A second failure in a row remembers what was shown before the first.
    if (result.notice && stash && app::is_save_failure_text(result.notice->text) && stash->result == result) {
        remembered = stash->notice;
    }
    StatusNotice notice;
    notice.kind = failure_kind;
    notice.text = i18n::tr_args("ErrSaveFailed", {first_line(reason)});
    result.notice = std::move(notice);
    view_state.result_cached = false;
    save_stash = SaveStash{result, std::move(remembered)};
    context.request_repaint();
}

}  // namespace vellumary
