// The progress and end of a page reading: the source pane fills page by page while the pages are
// read, and the end shows what went wrong or what to watch out for.
#include <algorithm>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/translate/interface_texts.h"
#include "core/translate/sanitize.h"
#include "src/app/state/app.h"
#include "src/app/requests/job_events.h"
#include "src/app/state/result_texts.h"

namespace vellumary {

namespace {

constexpr uint8_t plain_kind = 3;
constexpr uint64_t bytes_per_kb = 1024;

// Keeps the import note visible as a plain notice; without a note the result clears any earlier
// notice.
std::optional<StatusNotice> import_notice(const ViewState& view) {
    if (!view.import_note) return std::nullopt;
    return StatusNotice{plain_kind, *view.import_note, {}};
}

JobProgress page_progress(uint64_t page, uint64_t count) {
    JobProgress progress;
    progress.scanned_pages = true;
    progress.page_index = page;
    progress.page_count = count;
    return progress;
}

// The warnings of a reading that ended well, one per line; empty when there are none.
std::string end_warnings(const ViewState& view, const App::PageJob& job) {
    std::vector<std::string> warnings;
    if (view.import_note) warnings.push_back(*view.import_note);
    // Widened to 64 bits before multiplying, so a large setting cannot overflow. A setting of 200
    // gives 204800, which is compared with UTF-16 code units, not bytes.
    const uint64_t limit = uint64_t{view.settings.general.clipboard_max_size_kb} * bytes_per_kb;
    // Without applied texts the source pane still holds something this reading did not write, so
    // its length is not judged. A text of exactly the limit passes; one code unit more is warned
    // about.
    if (job.texts_applied) {
        const uint64_t length = sanitize::utf16_length(view.source_text);
        if (length > limit) {
            warnings.push_back(errors::translate_error_text(TranslateError::SourceTooLong{length, limit},
                                                            errors::interface_texts()));
        }
    }
    if (job.failed_pages > 0) {
        warnings.push_back(i18n::tr_args("PdfPagesWithoutText", {std::to_string(job.failed_pages)}));
    }
    std::string joined;
    for (const std::string& warning : warnings) {
        if (!joined.empty()) joined += '\n';
        joined += warning;
    }
    return joined;
}

}  // namespace

// Takes in the result of one page. Pages may finish in any order: each text goes to its page's
// slot, and the source pane is rebuilt from all slots, so it follows page order rather than
// arrival order.
void App::on_event(toolkit::Context& context, AppEvent::DocumentPartDone event) {
    // Results of a reading that was cancelled or replaced arrive with no job or another id and are
    // dropped here.
    if (!page_job || page_job->job_id != event.job_id) return;
    PageJob& job = *page_job;
    // The binary search relies on page_parts() having sorted the parts by page.
    const auto part = std::ranges::lower_bound(job.parts, event.page, {}, &PagePart::page);
    // A page that is not part of the job, or was already answered, is ignored; otherwise a
    // repeated event would count twice in pages_done.
    if (part == job.parts.end() || part->page != event.page || !part->pending) return;
    part->pending = false;
    // The texts run parallel to the parts, so a part's position is also its text's index.
    std::optional<std::string>& text = job.texts[static_cast<std::size_t>(part - job.parts.begin())];
    // A failed page is counted for the closing warning. A page read as blank is not a failure, yet
    // its slot stays empty as well.
    if (!event.outcome) {
        ++job.failed_pages;
    } else if (!unicode::trim(*event.outcome).empty()) {
        text = std::move(*event.outcome);
    }
    ++job.pages_done;
    const uint64_t part_count = job.parts.size();
    // Shows the page now being worked on, capped at the last. With three pages, the first result
    // gives 2 of 3, the second 3 of 3, and the third stays at 3 of 3.
    const JobProgress progress = page_progress(std::min(job.pages_done + 1, part_count), part_count);
    view_state.result.job_progress = progress;

    // Until some page yields text, the previous source text stays in place, so a reading that
    // finds nothing does not erase it.
    if (text || job.texts_applied) {
        view_state.source_text = app::join_texts(job.texts);
        // The caption, page count and warning of the document replace the old ones once, together
        // with its first text.
        if (!job.texts_applied && job.description && !job.description->applied) {
            DocumentDescription& description = *job.description;
            view_state.document_caption = description.name;
            document_pages = description.page_count;
            view_state.import_note = description.warning;
            description.applied = true;
        }
        job.texts_applied = true;
        parked_image.reset();
        image_send_prompt.reset();
        ++image_generation;
        view_state.result.notice = import_notice(view_state);
        typing_deadline.reset();
        reset_result();
        pending_key_start.state = KeyWaiter::Nobody;
        // Set again after reset_result(), so the progress stays whatever the reset clears.
        view_state.result.job_progress = progress;
    }
    context.request_repaint();
}

void App::on_event(toolkit::Context& context, AppEvent::DocumentEnded event) {
    if (!page_job || page_job->job_id != event.job_id) return;
    // Moving the job out and clearing page_job first means a repeated end event stops at the check
    // above, and the calls below no longer see a reading in progress.
    PageJob job = std::move(*page_job);
    page_job.reset();
    if (job.texts_applied) {
        view_state.source_text = app::join_texts(job.texts);
        typing_deadline.reset();
    }
    view_state.result_cached = false;
    view_state.result.job_progress = {};
    part_marks.clear();

    if (event.error) {
        const JobError& error = *event.error;
        StatusNotice notice{app::image_failure_kind(error), {}, {}};
        // No error to show means the batch was cancelled; that case falls through to the quiet
        // failure below.
        if (auto shown = errors::job_error_to_translate_error(job.provider_id, error, errors::interface_texts())) {
            return show_job_error(local_server_error(std::move(*shown), job.provider_id), std::move(notice), context);
        }
        // A cancelled batch: failed, with nothing to say.
        ResultState& result = view_state.result;
        result.job_stats.reset();
        result.notice = std::move(notice);
        result.job_state = JobState::Failed;
        set_tray_state(TrayIconState::Error);
        context.request_repaint();
        return;
    }

    // Must follow the update of source_text above, because the length warning measures that text.
    const std::string warnings = end_warnings(view_state, job);
    ResultState& result = view_state.result;
    result.notice = warnings.empty() ? std::nullopt : std::optional(StatusNotice{plain_kind, warnings, {}});
    result.job_state = JobState::Done;
    set_idle_icon();
    context.request_repaint();
    // A reading without any text starts no translation, since the source pane may still hold older
    // text.
    if (job.texts_applied && view_state.settings.general.auto_translate_on_clipboard) {
        start_translation(context, false, false, false, true);
    }
}

}  // namespace vellumary

namespace vellumary::app {

// Every part starts pending, and the order by page is what the lookup in the DocumentPartDone
// handler depends on.
std::vector<PagePart> page_parts(std::span<const ScannedPage> pages) {
    std::vector<PagePart> parts;
    parts.reserve(pages.size());
    for (const ScannedPage& page : pages) parts.push_back(PagePart{page.index, true});
    std::ranges::sort(parts, {}, &PagePart::page);
    return parts;
}

}  // namespace vellumary::app
