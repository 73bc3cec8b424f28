// The window's events (show, preferences, quit) and the text and image jobs' progress, end and
// failure. Each job event is first checked against the job it belongs to; a stale one is dropped.
#include "src/app/requests/job_events.h"

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "core/translate/chunker.h"
#include "core/translate/echo.h"
#include "core/translate/interface_texts.h"
#include "core/usage/prices.h"
#include "src/app/state/app.h"
#include "src/app/requests/history_record.h"
#include "src/app/frame/logic.h"
#include "src/app/state/result_figures.h"
#include "src/app/requests/translation_start.h"
#include "src/services/startup_view.h"
#include "src/display/widgets/result_view.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary {

namespace {

constexpr std::string_view log_target = "Vellumary::app";
constexpr std::string_view local_provider = "Ollama";

using Clock = std::chrono::steady_clock;

const errors::TextLookup& texts() { return errors::interface_texts(); }

// The app's own record wins when it is set. Otherwise the engine's is dereferenced, so this may be
// called only while one of the two exists.
LiveJob& live_record(App& app) { return app.live_job ? *app.live_job : *app.engine()->live_job(); }

// What a progress event copies of the live record; `text` is what arrived since `shown_len`.
struct ProgressCopy {
    std::string text;
    std::size_t length = 0;
    std::optional<std::pair<uint64_t, uint64_t>> part_progress;
    std::vector<std::size_t> new_part_starts;  // those the result view has not taken yet
    bool copied = false;  // false: `shown_len` lies past the end or inside a character
};

// The end of the text counts as a boundary and is tested first, which keeps the index in range.
// UTF-8 continuation bytes have the top bits 10: in a text of the bytes C3 A9, position 0 is a
// boundary, position 1 is not and position 2 is the end. The caller must make sure that the
// position is not past the end.
bool on_character_boundary(std::string_view text, std::size_t at) {
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Everything is copied under one lock, so the text, its length and the part starts describe the
// same moment. With 10 bytes shown and 25 in the record, the copy holds the last 15 bytes and the
// length 25.
ProgressCopy copy_progress(LiveJob& live, std::size_t shown_len, std::size_t parts_taken) {
    std::lock_guard lock(live.mutex);
    ProgressCopy copy;
    // Copied before the length is checked, so the part counter still moves on when the text is
    // refused.
    copy.part_progress = live.part_progress;
    const std::string_view text = live.live_text;
    // The size is compared first, because the boundary test would read past the end for a larger
    // position.
    if (shown_len > text.size() || !on_character_boundary(text, shown_len)) return copy;
    copy.copied = true;
    copy.text = text.substr(shown_len);
    copy.length = text.size();
    // Skips the starts already taken: with two taken and three known, only the third is copied.
    // The comparison also keeps the iterator within the vector.
    if (parts_taken < live.part_starts.size()) {
        copy.new_part_starts.assign(live.part_starts.begin() + static_cast<std::ptrdiff_t>(parts_taken),
                                    live.part_starts.end());
    }
    return copy;
}

struct EndCopy {
    std::string text;
    std::optional<CachedTranslation> cached;
};

// The finished answer's text is taken, not copied: the result view holds it from now on.
EndCopy take_end(LiveJob& live) {
    std::lock_guard lock(live.mutex);
    // The record's text is empty afterwards, so a second call would return nothing. The cached
    // entry is copied and stays in the record.
    return {std::exchange(live.live_text, {}), live.cached_entry};
}

// Leaves the record's text in place, unlike take_end. The copy is made before the lock is
// released, so the caller can work on it without holding the mutex.
std::string copy_text(LiveJob& live) {
    std::lock_guard lock(live.mutex);
    return live.live_text;
}

JobProgress part_progress_of(const std::optional<std::pair<uint64_t, uint64_t>>& parts) {
    JobProgress progress;
    // Without parts the default progress is returned, which the result then shows as a job with no
    // part counter.
    if (!parts) return progress;
    progress.document_batch = true;
    progress.part_index = parts->first;
    progress.part_count = parts->second;
    return progress;
}

std::optional<std::string> unless_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<StatusNotice> import_notice(const ViewState& view) {
    if (!view.import_note) return std::nullopt;
    return StatusNotice{app::plain_kind, *view.import_note, ""};
}

// The status line without progress, figures or detail texts; the model text stays.
void clear_status(ResultState& result) {
    result.job_progress = {};
    result.job_stats.reset();
    result.detected_language.reset();
    result.effective_target.reset();
}

uint8_t price_source_of(PriceSource source) {
    switch (source) {
        case PriceSource::BuiltIn: return 0;
        case PriceSource::Listing: return 1;
        case PriceSource::NotPriced:
        // Both cases without a price fall through to the common code 2 below.
        case PriceSource::NoPrice: break;
    }
    return 2;
}

}  // namespace

namespace app {

// Looks first at the error as the user will see it and only then at the raw one. The raw error is
// needed because it still tells a rejected key or a refused address apart from failures that may
// pass on a second try. A rejected key gives preferences_kind, while an error that did not come
// from the provider gives retry_kind.
uint8_t text_failure_kind(const TranslateError& shown, const JobError& error) {
    if (shown.get_if<TranslateError::NetworkUnavailable>() != nullptr) return plain_kind;
    if (const auto* setting = shown.get_if<TranslateError::Setting>();
        setting != nullptr && setting->setting.kind == ProviderSetting::Kind::Client) {
        return plain_kind;
    }
    const auto* provider = std::get_if<JobError::Provider>(&error.value);
    if (provider == nullptr) return retry_kind;
    using P = ProviderError;
    const P::Value& failure = provider->error.value;
    if (std::holds_alternative<P::KeyRejected>(failure) || std::holds_alternative<P::AccessDenied>(failure) ||
        std::holds_alternative<P::NoKey>(failure) || std::holds_alternative<P::QuotaExhausted>(failure)) {
        return preferences_kind;
    }
    // Only the refusals that concern the address itself lead to the preferences, since repeating
    // the request with the same address would fail again. Other network failures fall through to
    // the retry.
    if (const auto* net = std::get_if<P::Net>(&failure)) {
        const NetError::Value& refused = net->error.value;
        if (std::holds_alternative<NetError::InvalidUrl>(refused) ||
            std::holds_alternative<NetError::UnsupportedScheme>(refused) ||
            std::holds_alternative<NetError::HostNotAllowed>(refused) ||
            std::holds_alternative<NetError::CredentialsOverHttp>(refused)) {
            return preferences_kind;
        }
    }
    return retry_kind;
}

// Never yields retry_kind: an image failure either points to the preferences, when no provider is
// set or the model cannot read images, or is a plain notice.
uint8_t image_failure_kind(const JobError& error) {
    const auto* image = std::get_if<JobError::Image>(&error.value);
    if (image == nullptr) return plain_kind;
    const ImageError::Value& failure = image->error.value;
    const bool settled_in_preferences = std::holds_alternative<ImageError::NoProvider>(failure) ||
                                        std::holds_alternative<ImageError::ModelNoVision>(failure);
    return settled_in_preferences ? preferences_kind : plain_kind;
}

bool auto_speak_wanted(std::string_view text, AutoSpeakInputs inputs) {
    if (inputs.improvement || !inputs.setting_on || !inputs.one_part) return false;
    // The limit itself is still allowed. The weight is computed last, so it is skipped for texts
    // that the flags already rule out.
    return chunker::weight(text) <= auto_speak_weight_limit;
}

}  // namespace app

void App::on_event(toolkit::Context& context, AppEvent::ShowWindow) { show_window(context); }

// The assistant is closed before the screen is set, so that Preferences is the screen that remains
// whatever the closing does.
void App::on_event(toolkit::Context& context, AppEvent::OpenPreferences) {
    if (view_state.screen == Screen::Assistant) close_onboarding(context);
    view_state.screen = Screen::Preferences;
    refresh_dictation_choice();
    post_refresh();
    show_window(context);
}

void App::on_event(toolkit::Context& context, AppEvent::Quit) {
    if (quit_deadline) quit_deadline->taken();
    quit_requested = true;
    context.send_viewport_command(toolkit::ViewportCommand::Close);
}

// The id alone is not enough: a job keeps its id after its cancel was sent or its outcome was
// settled, and events that arrive after that must change nothing.
bool App::text_job_is_current(uint64_t job_id) const {
    return text_job && text_job->job_id == job_id && !text_job->cancel_sent && !text_job->has_outcome;
}

// Moves the new bytes of the live text into the result lines and cuts them at the part starts. The
// number of marks already set tells copy_progress which starts are new.
void App::on_event(toolkit::Context& context, AppEvent::JobProgress event) {
    if (!text_job_is_current(event.job_id)) return;
    TextJob& job = *text_job;
    ProgressCopy copy = copy_progress(live_record(*this), job.shown_len, part_marks.size());
    view_state.result.job_progress = part_progress_of(copy.part_progress);
    const Clock::time_point now = clock_now();
    // A live text shorter than what was shown, or a length inside a character, belongs to no
    // answer shown here: nothing is taken, so nothing is shown twice.
    if (!copy.copied) return context.request_repaint();
    const std::size_t old_shown = job.shown_len;
    // Counts the bytes taken from the live record, not those on screen, since the gate may hold
    // some back. Without this the next event would take the same bytes again.
    job.shown_len = copy.length;
    // Set once, on the first event that brings text; answer_figures measures the streaming time
    // from here.
    if (!copy.text.empty() && !job.first_text_at) job.first_text_at = now;

    const std::string_view text = copy.text;
    std::size_t handled = 0;
    for (const std::size_t start : copy.new_part_starts) {
        // Part starts are positions in the whole live text, while the piece begins at old_shown.
        // With 10 bytes shown, a start at 18 becomes 8, so 8 bytes go to the old part and the rest
        // to the new one. A start at or before 10 becomes 0, as the unsigned subtraction would
        // wrap around.
        const std::size_t boundary = start > old_shown ? start - old_shown : 0;
        if (boundary < handled) continue;
        // A start beyond the copied text is cut back to its end. Since the boundary is not below
        // handled, the length in the next line cannot become negative.
        const std::size_t end = std::min(boundary, text.size());
        show_streamed(job, text.substr(handled, end - handled));
        handled = end;
        // From the second part on, a gate still waiting for a tag lets its text go, minus the tag.
        if (!part_marks.empty() && !job.gate.decided) append_shown(job, job.gate.release());
        // The unfinished line belongs to the part that just ended, so the new part must not be
        // appended to it.
        job.streamed_line.clear();
        // The mark is the number of lines held now: with four lines the new part is marked at
        // index 4.
        part_marks.push_back(view_state.result_paragraphs.size());
    }
    // Whatever follows the last boundary, or the whole piece when no new part has started.
    show_streamed(job, text.substr(handled));
    context.request_repaint();
}

// The gate sees each piece in order and returns what may be shown now, which can be nothing.
void App::show_streamed(TextJob& job, std::string_view piece) {
    if (piece.empty()) return;
    append_shown(job, job.gate.push(piece));
}

void App::append_shown(TextJob& job, std::string_view shown) {
    if (shown.empty()) return;
    // The lines and the unfinished line are moved out and back, which spares copying a long answer
    // for each piece. Both must be put back below, or the shown text would be lost.
    ResultLines lines{std::move(view_state.result_paragraphs), std::move(job.streamed_line)};
    result_view::append_streamed_text(lines, shown);
    view_state.result_paragraphs = std::move(lines.lines);
    job.streamed_line = std::move(lines.current);
}

// The end of a page job is not handled here and is dropped. An image job is matched by its id
// alone, while a text job must also still be open.
void App::on_event(toolkit::Context& context, AppEvent::JobDone event) {
    if (page_job && page_job->job_id == event.job_id) return;
    if (image_job && image_job->job_id == event.job_id) return image_read(context);
    if (text_job_is_current(event.job_id)) text_job_done(context, event.usage);
}

void App::image_read(toolkit::Context& context) {
    // Taken out at once, so the image job is over on each path below, including the one without
    // text. The caller has checked that it exists.
    const ImageJob job = *std::exchange(image_job, std::nullopt);
    const std::string read = copy_text(live_record(*this));
    // A view into the local copy, which has to live until take_read_text has made its own string.
    const std::string_view trimmed = unicode::trim(read);
    // Leaves before the source is replaced, so an image without text does not erase what the
    // source pane holds.
    if (trimmed.empty()) return show_image_error(context, ImageError::NoText{});
    take_read_text(trimmed, job.name);
    pending_key_start.state = KeyWaiter::Nobody;
    view_state.result_cached = false;
    ResultState& result = view_state.result;
    clear_status(result);
    result.result_was_improvement = false;
    result.direction_guessed = false;
    result.notice = import_notice(view_state);
    result.job_state = JobState::Done;
    set_idle_icon();
    context.request_repaint();
    // Runs after the finished state has been written; a translation started earlier would have its
    // own status overwritten by the lines above.
    if (view_state.settings.general.auto_translate_on_clipboard) start_translation(context, false, false, false, false);
}

// Replaces the source and drops what belonged to the previous one. The part marks have to go
// together with the lines they point into, and their number also tells the next job's progress how
// many parts were taken. Without a name the caption is cleared.
void App::take_read_text(std::string_view text, const std::optional<std::string>& name) {
    typing_deadline.reset();
    view_state.source_text = std::string(text);
    view_state.document_caption = name;
    document_pages.reset();
    view_state.result_paragraphs.clear();
    view_state.result_full_text.reset();
    part_marks.clear();
}

// Settles the answer in one of two ways: a cached entry already holds the translation and its
// languages, while a streamed text still has to be examined by finish_answer. The caller has
// checked that the text job is current.
void App::text_job_done(toolkit::Context& context, const std::optional<engine::TokenUsage>& usage) {
    TextJob& job = *text_job;
    EndCopy copy = take_end(live_record(*this));
    // Taken before the answer is examined, so that work does not count as streaming time.
    const Clock::time_point now = clock_now();
    const bool from_cache = copy.cached.has_value();
    AnswerOutcome outcome{AnswerOutcome::Nothing{}};
    if (copy.cached) {
        const CachedTranslation& entry = *copy.cached;
        outcome.value = AnswerOutcome::Finished{
            pair::answer_metadata(job.summary, entry.translated_text, entry.detected_language, entry.target_language)};
    } else {
        outcome = echo::finish_answer(job.summary, copy.text, false, nullptr, texts());
    }
    // Set before anything is shown: from here on text_job_is_current refuses a repeated end,
    // failure or progress event for this job.
    job.has_outcome = true;

    if (auto* failed = std::get_if<AnswerOutcome::Failed>(&outcome.value)) {
        return show_job_error(failed->error, StatusNotice{app::status_kind(failed->error), "", ""}, context);
    }
    auto* finished = std::get_if<AnswerOutcome::Finished>(&outcome.value);
    // An outcome that is neither failed nor finished holds no answer, so the job is shown as
    // cancelled.
    if (finished == nullptr) return show_cancelled(context);
    show_answer(context, FinishedJob{finished->answer, usage, now, from_cache});
}

void App::show_answer(toolkit::Context& context, const FinishedJob& finished) {
    const TextJob& job = *text_job;
    const FinishedAnswer& answer = finished.answer;
    // Recording comes first: when it fails, the job error is shown and none of the result fields
    // below are written.
    if (!record_answer(finished)) {
        return show_job_error(TranslateError::Message{}, StatusNotice{app::retry_kind, "", ""}, context);
    }
    view_state.result_full_text = answer.text;
    // The lines shown while the answer streamed in are mostly those of the answer: kept then, so a
    // long answer is not held twice on the way.
    if (part_marks.empty() && !widgets::are_lines_of(view_state.result_paragraphs, answer.text)) {
        // Done only for an answer in one part. The marks are indexes into the lines, so splitting
        // the text anew could leave them pointing at the wrong ones.
        view_state.result_paragraphs = widgets::split_lines(answer.text);
    }
    ResultState& result = view_state.result;
    result.detected_language = unless_empty(answer.detected_language);
    result.effective_target = unless_empty(answer.target_language);
    if (answer.warning) log::warn(log_target, "{}", *answer.warning);
    // An automatic translation neither speaks nor touches the clipboard, since the user did not
    // ask for it at this moment.
    if (!job.automatic) {
        maybe_auto_speak(context, answer.text, answer.target_language, job.summary.improve);
        if (view_state.settings.general.auto_copy_translation) context.copy_text(answer.text);
    }
    result.job_stats.reset();
    // A cached answer has no streaming time or usage of its own, so it keeps the figures empty.
    if (!finished.from_cache) result.job_stats = answer_figures(finished);
    view_state.result_cached = finished.from_cache;
    result.notice = import_notice(view_state);
    result.result_was_improvement = job.summary.improve;
    // A warning that came with the answer doubles as the sign that the direction was guessed.
    result.direction_guessed = answer.warning.has_value();
    result.job_state = JobState::Done;
    set_idle_icon();
    context.request_repaint();
}

bool App::record_answer(const FinishedJob& finished) {
    const TextJob& job = *text_job;
    const BackupView& backup = view_state.settings.backup;
    std::optional<app::BackupSettings> backup_record;
    // A backup is written only for a fresh answer that the user asked for, so neither cached nor
    // automatic translations produce one.
    if (!finished.from_cache && !job.automatic && backup.auto_backup_translations) {
        backup_record = app::BackupSettings{backup.backup_directory_path, backup.backup_retention_days, true,
                                            backup.backup_retention_confirmed};
    }
    // An automatic job passes a null history store and so leaves no history entry, but the cache
    // is handed over in both cases.
    const app::FinishedTranslation record{finished.usage,
                                          job.summary,
                                          finished.answer,
                                          translation_cache,
                                          std::move(backup_record),
                                          job.automatic ? nullptr : history_store,
                                          finished.from_cache};
    return app::make_history_entry(record, [this](EngineCommand command) { spawn_command(std::move(command)); });
}

// Two time spans are kept apart: the seconds run from the first text to the end, while job_stats
// also gets the start. For a job whose text begins after 2 seconds and ends after 7, the seconds
// are 5.
JobStats App::answer_figures(const FinishedJob& finished) const {
    const TextJob& job = *text_job;
    // An answer that ended before any progress brought text has no first moment, so the start
    // stands in for it.
    const Clock::time_point first = job.first_text_at.value_or(job.started);
    const auto streaming = std::chrono::duration_cast<std::chrono::nanoseconds>(finished.now - first);
    app::JobFigures figures;
    // Divided in double and narrowed only at the end, because a float cannot hold large nanosecond
    // counts exactly: 5000000000 becomes 5.
    figures.seconds = static_cast<float>(static_cast<double>(streaming.count()) / 1e9);
    figures.word_count = app::word_count(finished.answer.text);
    // Without reported usage the token fields keep their defaults; the word count does not depend
    // on them.
    if (finished.usage) {
        figures.usage_reported = 1;
        figures.output_tokens = finished.usage->output_tokens;
        figures.usage_estimated = finished.usage->estimated;
    }
    const CallCost cost = prices::cost_micros(finished.usage, CallCost{}, job.summary.provider_id, job.summary.model,
                                              usage_listed_prices());
    figures.cost_micros = cost.micros;
    figures.price_source = price_source_of(cost.source);
    figures.price_local = job.summary.provider_id == local_provider;
    return app::job_stats(job.started, first, figures);
}

// The streamed lines and the notice are left alone, so the user keeps what had arrived before the
// stop.
void App::show_cancelled(toolkit::Context& context) {
    view_state.result_cached = false;
    view_state.result.job_state = JobState::Cancelled;
    set_idle_icon();
    context.request_repaint();
}

void App::on_event(toolkit::Context& context, AppEvent::JobFailed event) {
    if (page_job && page_job->job_id == event.job_id) return;
    // A named local, because the reference below may refer to it for the rest of the method. A
    // failure without details is treated as an empty answer.
    const JobError fallback = JobError::AnswerEmpty{};
    const JobError& error = event.error ? *event.error : fallback;
    if (image_job && image_job->job_id == event.job_id) return image_failed(context, error);
    if (text_job_is_current(event.job_id)) text_job_failed(context, error);
}

// Separates three endings: an answer cut off at the output limit, an error that maps to nothing
// and counts as a cancel, and a failure with its own notice. The image job is ended first in all
// three.
void App::image_failed(toolkit::Context& context, const JobError& error) {
    const ImageJob job = *std::exchange(image_job, std::nullopt);
    StatusNotice notice{app::plain_kind, "", ""};
    const auto* provider = std::get_if<JobError::Provider>(&error.value);
    if (provider != nullptr && std::holds_alternative<ProviderError::Truncated>(provider->error.value)) {
        // The text read up to the output limit is kept as the source; nothing is translated.
        const std::string read = copy_text(live_record(*this));
        const std::string_view trimmed = unicode::trim(read);
        // With no readable text the former source stays, though the notice about the cut is still
        // shown.
        if (!trimmed.empty()) take_read_text(trimmed, job.name);
        notice.text = i18n::tr_args("ErrImageReadTruncated", {view_state.result.job_model.value_or("")});
    } else {
        std::optional<TranslateError> shown = errors::job_error_to_translate_error(job.provider_id, error, texts());
        if (!shown) {
            view_state.result.job_state = JobState::Cancelled;
            set_idle_icon();
            return context.request_repaint();
        }
        // The kind comes from the raw error and the wording from the translated one, in which an
        // unreachable local server may replace a general network failure.
        notice.kind = app::image_failure_kind(error);
        notice.text = errors::translate_error_text(local_server_error(std::move(*shown), job.provider_id), texts());
    }
    ResultState& result = view_state.result;
    clear_status(result);
    result.direction_guessed = false;
    result.notice = std::move(notice);
    result.job_state = JobState::Failed;
    set_tray_state(TrayIconState::Error);
    context.request_repaint();
}

// The text that arrived is passed on with the error, so finish_answer judges the two together. It
// is copied, not taken, so the live record keeps it.
void App::text_job_failed(toolkit::Context& context, const JobError& error) {
    TextJob& job = *text_job;
    const std::string text = copy_text(live_record(*this));
    AnswerOutcome outcome = echo::finish_answer(job.summary, text, true, &error, texts());
    job.has_outcome = true;
    auto* failed = std::get_if<AnswerOutcome::Failed>(&outcome.value);
    if (job.automatic) {
        // The same text may be tried again by the next edit's timer.
        last_source.reset();
        auto_translation_failed = failed != nullptr;
    }
    // Any outcome other than a failure ends as cancelled here and shows no error.
    if (failed == nullptr) return show_cancelled(context);
    // Rewritten before the kind is chosen, so the notice's kind and its wording start from the
    // same error. The raw error still goes along for the provider's details.
    const TranslateError shown = local_server_error(std::move(failed->error), job.summary.provider_id);
    show_job_error(shown, StatusNotice{app::text_failure_kind(shown, error), "", ""}, context);
}

listed::ListedPrices App::usage_listed_prices() const {
    // The usage screen's listing arrives with its snapshot; until then the built-in table prices.
    return view_state.usage.listed_prices;
}

void App::maybe_auto_speak(toolkit::Context& context, std::string text, std::string_view language, bool improve) {
    const app::AutoSpeakInputs inputs{improve, view_state.settings.general.auto_speak_after_translation,
                                      part_marks.empty()};
    // The absence of part marks is what counts as an answer in one part, so a document translated
    // in several parts is not read aloud.
    if (!app::auto_speak_wanted(text, inputs)) return;
    std::string chosen(language);
    // Without a language in the answer the chosen target row supplies the code, and a row outside
    // the table falls back to English.
    if (chosen.empty()) {
        const std::size_t row = view_state.target_choice;
        chosen = row < main::LANGUAGES.size() ? main::LANGUAGES[row].code : std::string_view("en");
    }
    speak_result(context, std::move(text), std::move(chosen), true);
}

// A network failure of a provider that the local server serves names that server.
TranslateError App::local_server_error(TranslateError error, std::string_view provider_id) const {
    // Every exit before the last line returns the error unchanged: for a failure that is not a
    // network one, an id the catalog does not know, and a provider that the local server does not
    // serve.
    if (error.get_if<TranslateError::Network>() == nullptr) return error;
    const ProviderInfo* entry = catalog::find(provider_id);
    if (entry == nullptr) return error;
    const ProvidersView& providers = view_state.settings.providers;
    const ProviderConfig config = App::provider_row(providers.rows, catalog::index_of(*entry));
    if (!catalog::is_local_ollama(*entry, config.base_url, providers.ollama_server_url)) return error;
    return TranslateError::OllamaUnreachable{providers.ollama_server_url};
}


}  // namespace vellumary
