// The open, folder and save dialogs as the dispatcher starts them: at most one of each kind, a
// save only of a shown result while nothing runs, and what a refused thread leaves the user.
#include "core/base/log.h"
#include "core/i18n/i18n.h"
#include "src/app/state/app.h"

namespace vellumary {

namespace {

constexpr std::string_view log_target = "Vellumary::app";

// The result as the result area shows it: the whole text, else its lines; none when there is neither.
std::optional<std::string> saved_text(const ViewState& view) {
    // The full text takes precedence; the paragraphs are joined only when it is missing.
    if (view.result_full_text) return view.result_full_text;
    if (view.result_paragraphs.empty()) return std::nullopt;
    std::string joined = view.result_paragraphs.front();
    // The break goes before each later line, so "a", "b", "c" become "a\nb\nc" with no break at
    // the end.
    for (std::size_t i = 1; i < view.result_paragraphs.size(); ++i) {
        joined += '\n';
        joined += view.result_paragraphs[i];
    }
    return joined;
}

}  // namespace

void App::open_file_dialog(toolkit::Context& context) {
    // An occupied slot means an earlier open dialog still has an answer due, so a second request
    // is dropped silently.
    if (file_reply) return;
    auto started = app::start_open_file(services_.spawn_thread, app::open_request(),
                                        [cell = wake_cell] {
                                            // The callback holds its own copy of the cell instead
                                            // of the App's this pointer, so waking does not reach
                                            // into the App.
                                            if (cell) cell->wake();
                                        },
                                        run_dialog);
    if (!started) {
        log::warn(log_target, "the file picker could not start ({})", started.error());
        return show_status_message(context, std::string(i18n::tr("ErrImportLocked")));
    }
    // Filled only after a successful start; a refused thread leaves the slot empty and the user
    // can try again.
    file_reply.emplace(std::move(*started));
}

void App::choose_backup_folder(toolkit::Context& context) {
    (void)context;
    if (folder_reply) return;
    auto started = app::start_folder(services_.spawn_thread, DialogRequest{},
                                     [cell = wake_cell] {
                                         if (cell) cell->wake();
                                     },
                                     run_dialog);
    // Unlike the other two dialogs, a refusal here is logged without a message to the user.
    if (!started) {
        log::warn(log_target, "the folder picker could not start ({})", started.error());
        return;
    }
    folder_reply.emplace(std::move(*started));
}

void App::save_translation(toolkit::Context& context) {
    const JobState state = view_state.result.job_state;
    // Besides a save already under way, a running translation or image reading blocks the save,
    // since the shown result may still change.
    if (save_job || view_state.saving || state == JobState::Translating || state == JobState::ReadingImage) return;
    std::optional<std::string> text = saved_text(view_state);
    if (!text) return;
    const std::tm now = local_time ? local_time() : app::local_now();
    // The text is passed as a copy because the SaveJob below takes the original; moving it here
    // would leave that record empty.
    auto started = app::start_save(services_.spawn_thread, app::save_request(proposed_save_name(now)), *text,
                                   [cell = wake_cell] {
                                       if (cell) cell->wake();
                                   },
                                   run_dialog, save_writing);
    if (!started) {
        log::warn(log_target, "the save dialog could not start ({})", started.error());
        return show_save_error(context, started.error());
    }
    // Raised only once the thread exists, so the error path above does not leave saving blocked.
    view_state.saving = true;
    // The result state is copied, which ties the job to what was shown at the start even if the
    // view moves on.
    save_job.emplace(SaveJob{std::move(*text), view_state.result, std::move(*started)});
}

std::string App::proposed_save_name(const std::tm& now) const {
    const ResultState& result = view_state.result;
    // Filled by position: the order must match ShownLanguages, and swapping the two choices at the
    // end would still compile.
    const app::ShownLanguages languages{result.result_was_improvement, result.detected_language,
                                        result.effective_target, view_state.source_choice, view_state.target_choice};
    // The qualifier is needed, as the bare name would find this member function instead of the
    // free one.
    return app::proposed_save_name(languages, view_state.document_caption, now);
}

}  // namespace vellumary
