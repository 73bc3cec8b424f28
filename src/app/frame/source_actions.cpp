// The dispatcher's handlers of the source pane, the result area, the questions before an image,
// pages or a long text are sent, and the requests: starts and cancels, pastes, clearing, swapping,
// copying, reading aloud and dictating. Slow steps go to a worker or to the engine.
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "core/settings/speech_engines.h"
#include "src/app/state/app.h"
#include "src/app/settings/settings_edits.h"
#include "src/app/requests/translation_start.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view log_target = "Vellumary::app";
// A Cancel-button press this soon after a start or another cancel is taken for a double click.
constexpr auto cancel_guard = std::chrono::milliseconds(400);
constexpr std::string_view closed_channel = "the request channel is closed";

// An instant after `now` counts as less than the guard ago.
bool too_soon(std::optional<Clock::time_point> then, Clock::time_point now) {
    // A cancel at 1000 ms holds back a press at 1300 ms, as 300 is below 400, but not one at 1400
    // ms. An absent instant never holds anything back.
    return then && (*then > now || now - *then < cancel_guard);
}

std::optional<StatusNotice> import_message(const ViewState& view) {
    // The empty result matters too: assigning it to the notice removes whatever notice was there
    // before.
    if (!view.import_note) return std::nullopt;
    return StatusNotice{app::plain_kind, *view.import_note, ""};
}

// The job's timing record and figures of the result area.
void reset_job_timing(ResultState& result) {
    result.job_progress = {};
    result.job_stats.reset();
    result.direction_guessed = false;
}

std::optional<std::size_t> language_row(const std::optional<std::string>& code) {
    // Adds the case of an absent code to main::language_row, so that callers can pass the result's
    // optional languages straight on.
    if (!code) return std::nullopt;
    return main::language_row(*code);
}

// A visitor over the message variant, in which true means that the message belongs here, even when
// there was nothing to do. The handlers hold only references and keep all state in the App.
struct SourceActions {
    App& app;
    toolkit::Context& context;

    bool operator()(const UiMessage::Translate&) const { return start(false, false); }
    bool operator()(const UiMessage::Improve&) const { return start(false, true); }
    // A retry repeats the kind of the last job, translation or improvement. The message after it
    // does the same but also passes over the cache.
    bool operator()(const UiMessage::Retry&) const { return start(false, app.last_was_improvement); }
    bool operator()(const UiMessage::RetranslateIgnoringCache&) const { return start(true, app.last_was_improvement); }

    bool operator()(const UiMessage::Cancel&) const {
        // This message cancels without the double-click guard, which applies to the button's own
        // message below.
        app.cancel_request(context);
        return true;
    }

    bool operator()(const UiMessage::CancelButton&) const {
        const Clock::time_point now = app.clock_now();
        if (too_soon(app.last_cancel, now)) return true;
        if (app.page_job && too_soon(app.page_job->started, now)) return true;
        if (app.image_job && too_soon(app.image_job->started, now)) return true;
        const auto& job = app.text_job;
        // A text job that already has its outcome, or was already told to cancel, does not hold
        // the press back; only one that is really running does.
        if (job && !job->has_outcome && !job->cancel_sent && too_soon(job->started, now)) return true;
        // Noted only for a press that got through. A press that was turned away does not move the
        // instant, so repeated clicking cannot extend the guard.
        app.last_cancel = now;
        app.cancel_request(context);
        return true;
    }

    bool operator()(const UiMessage::ConfirmLongDocument&) const {
        // Taking the question out first means that a second confirmation finds nothing and starts
        // no second job.
        std::optional<PendingLongDocument> pending = std::exchange(app.pending_long_document, std::nullopt);
        if (!pending) return true;
        app.long_document_prompt.reset();
        // The source changed while the question was shown: nothing is sent.
        if (unicode::trim(app.view_state.source_text) != pending->text) {
            context.request_repaint();
            return true;
        }
        // Recorded before the call, so that the agreed text is already in place when
        // start_translation runs.
        app.confirmed_long_text = pending->text;
        app.start_translation(context, pending->bypass_cache, pending->improve, false, false);
        return true;
    }

    bool operator()(const UiMessage::DismissLongDocument&) const {
        app.pending_long_document.reset();
        app.confirmed_long_text.reset();
        app.long_document_prompt.reset();
        // While another request runs, the state and the notice are that request's and stay as they
        // are. Otherwise the area shows the cancel, with the import's note if there is one.
        if (!app.request_running()) {
            app.view_state.result.job_state = JobState::Cancelled;
            app.view_state.result.notice = import_message(app.view_state);
        }
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::ConfirmImageSend&) const {
        std::optional<ParkedImage> parked = std::exchange(app.parked_image, std::nullopt);
        if (!parked) return true;
        app.image_send_prompt.reset();
        // The acknowledgement goes to the settings only the first time; later confirmations find
        // the flag set and just send the image.
        if (!app.image_send_confirmed) {
            app.image_send_confirmed = true;
            app.send_settings_edit(app::edit_image_send_acknowledged());
        }
        app.start_image_request(context, std::move(parked->item));
        return true;
    }

    bool operator()(const UiMessage::DismissImageSend&) const {
        // Also raises image_generation, so work begun for this image no longer carries the current
        // number.
        app.drop_image();
        app.view_state.import_note.reset();
        ResultState& result = app.view_state.result;
        reset_job_timing(result);
        result.notice.reset();
        result.detected_language.reset();
        result.effective_target.reset();
        result.job_state = JobState::Cancelled;
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::ConfirmPdfSend&) const {
        std::optional<ParkedPages> parked = std::exchange(app.parked_pages, std::nullopt);
        if (!parked) return true;
        app.pdf_send_prompt.reset();
        app.start_pdf_pages_request(context, std::move(parked->pages));
        return true;
    }

    bool operator()(const UiMessage::DismissPdfSend&) const {
        app.parked_pages.reset();
        app.pdf_send_prompt.reset();
        // The pages and their question go in any case, but the result area is reset only when no
        // request is using it.
        if (!app.request_running()) {
            ResultState& result = app.view_state.result;
            reset_job_timing(result);
            result.notice = import_message(app.view_state);
            result.detected_language.reset();
            result.effective_target.reset();
            result.job_state = JobState::Cancelled;
        }
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::RemoveImage&) const {
        app.drop_image();
        (void)app.remove_image();
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::PasteImage&) const {
        // The exchange empties the App's slot, so one pasted image is started only once even if
        // the message comes twice.
        std::shared_ptr<const ColorImage> image = std::exchange(app.pasted_image, nullptr);
        if (!image) return true;
        app.typing_deadline.reset();
        app.parked_pages.reset();
        app.pdf_send_prompt.reset();
        app.forget_long_document();
        // What the earlier input left running or waiting ends before the new image starts, so that
        // its result cannot land on top of the image's.
        if (app.abort_job()) context.request_repaint();
        app.stop_import();
        app.start_image_paste(context, std::move(image));
        return true;
    }

    bool operator()(const UiMessage::PasteFile& message) const {
        app::ClipboardWorker* worker = app.read_clipboard();
        if (worker == nullptr) return true;
        if (!worker->requests.send(ClipboardRequest{ClipboardRequest::ReadFiles{message.text}})) {
            log::warn(log_target, "the clipboard's thread is gone ({})", closed_channel);
            // A send fails when the other end is gone, so the worker is useless from here on and
            // must not be kept for the next paste.
            app.clipboard_worker.reset();
            // A paste that waited on that thread gets no answer: the next chord reads anew.
            app.paste_chord.paste_pending = false;
        }
        return true;
    }

    bool operator()(const UiMessage::ImportDropped&) const {
        // The list is replaced by an empty one in the same step, so a drop is examined once.
        app.examine_drop(context, std::exchange(app.dropped_files, {}));
        return true;
    }

    bool operator()(const UiMessage::ClearDocument&) const {
        app.cancel_text_job();
        app.typing_deadline.reset();
        ViewState& view = app.view_state;
        // A long text gives its memory back with the clear.
        view.source_text.clear();
        view.source_text.shrink_to_fit();
        forget_document();
        view.import_note.reset();
        app.drop_parked_items();
        app.stop_import();
        app.pending_key_start.state = KeyWaiter::Nobody;
        app.cancel_page_job();
        app.forget_long_document();
        app.empty_result_area();
        // empty_result_area leaves this flag alone, so a full clear has to lower it here.
        view.result.result_was_improvement = false;
        app.set_idle_icon();
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::SwapTexts&) const {
        ViewState& view = app.view_state;
        const JobState state = view.result.job_state;
        // A running job still writes to the result area, and a swap under it would mix its text
        // with the old source.
        if (state == JobState::Translating || state == JobState::ReadingImage) return true;
        std::optional<std::string> shown = app.shown_translation();
        if (!shown) return true;
        // The shown text moves into the source, and the exchange hands back the previous source,
        // which becomes the new result.
        std::string old_source = std::exchange(view.source_text, std::move(*shown));
        // An improved text is taken to be in the language of its source, so only a translation
        // exchanges the languages.
        if (!view.result.result_was_improvement) swap_languages();
        // The lines are made while old_source still holds its text; further down it is moved into
        // result_full_text.
        view.result_paragraphs = widgets::split_lines(old_source);
        app.part_marks.clear();
        if (unicode::trim(old_source).empty()) {
            view.result_full_text.reset();
        } else {
            view.result_full_text = std::move(old_source);
        }
        forget_document();
        view.import_note.reset();
        app.long_document_prompt.reset();
        // Must come after swap_languages, which reads the effective target and the detected
        // language that this call clears.
        reset_swapped_result();
        app.typing_deadline.reset();
        app.drop_parked_items();
        app.stop_import();
        app.pending_key_start.state = KeyWaiter::Nobody;
        app.forget_long_document();
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::CopyResult&) const {
        if (std::optional<std::string> shown = app.shown_translation()) context.copy_text(*shown);
        return true;
    }

    bool operator()(const UiMessage::Speak&) const {
        // The same message starts and stops: while speech is running, a press only ends it and
        // does not begin anew.
        if (app.view_state.speaking) {
            app.stop_read_aloud();
            context.request_repaint();
            return true;
        }
        std::optional<std::string> shown = app.shown_translation();
        if (!shown || unicode::trim(*shown).empty()) return true;
        app.speak_result(context, std::move(*shown), app.result_language_code(), false);
        return true;
    }

    bool operator()(const UiMessage::Dictate&) const {
        if (app.dictation_running()) {
            // A locked dictation ignores the press, but the message still counts as handled.
            if (app.dictation_locked()) return true;
            app.stop_dictation(context);
            context.request_repaint();
            return true;
        }
        if (!app.speech_available(SpeechKind::Dictation)) {
            app.show_speech_hint(context, false, false);
            return true;
        }
        start_dictation();
        return true;
    }

    // Every other message belongs to another group of handlers.
    template <typename Message>
    bool operator()(const Message&) const {
        return false;
    }

private:
    bool start(bool bypass_cache, bool improve) const {
        app.start_translation(context, bypass_cache, improve, false, false);
        return true;
    }

    // A cleared or swapped source is no imported document any more.
    void forget_document() const {
        app.view_state.document_caption.reset();
        app.document_pages.reset();
        app.clear_attachment();
    }

    // The result's languages go to the source and the source's to the target.
    void swap_languages() const {
        ViewState& view = app.view_state;
        const std::size_t old_source = view.source_choice;
        const std::size_t old_target = view.target_choice;
        const std::optional<std::size_t> result_row = language_row(view.result.effective_target);
        // The source choice is one higher than the language's row, as 0 stands for no fixed
        // language. With the target at row 3, the new source choice is 4 unless the result names
        // its own language.
        view.source_choice = (result_row ? *result_row : old_target) + 1;
        if (old_source != 0) {
            // The reverse step: an old source choice of 6 becomes target row 5. From 0 the
            // detected language is used, and without one the target stays as it is.
            view.target_choice = old_source - 1;
        } else if (const auto detected = language_row(view.result.detected_language)) {
            view.target_choice = *detected;
        }
    }

    // The record of the result area starts over, its improvement flag kept.
    void reset_swapped_result() const {
        ResultState& result = app.view_state.result;
        // The full text and the lines are left out, since they already hold the old source by now;
        // empty_result_area clears those as well.
        reset_job_timing(result);
        result.notice.reset();
        result.detected_language.reset();
        result.effective_target.reset();
        result.job_model.reset();
        result.job_model_vision = VisionSupport::Undetermined;
        result.result_saved = false;
        result.job_state = JobState::Empty;
        app.view_state.result_cached = false;
    }

    void start_dictation() const {
        const VoiceChoice& choice = app.view_state.settings.speech.stt;
        const engines::Resolved resolved = engines::resolve(choice, SpeechKind::Dictation);
        const ProviderInfo* entry = catalog::find(resolved.engine.provider);
        // A provider that is not in the catalog is treated like one without a key, and the
        // dictation starts without one.
        if (entry == nullptr || !catalog::requires_key(entry->auth_style)) {
            app.start_dictation(context, choice, std::nullopt);
            return;
        }
        const std::size_t row = catalog::index_of(*entry);
        // A key that is usable right away is tried first. Only then is the row asked whether a
        // stored one exists, and if not, the hint is shown instead of waiting for a key that
        // cannot come.
        if (std::optional<SecretString> key = app.usable_key(row)) {
            app.start_dictation(context, choice, std::move(key));
            return;
        }
        const auto& rows = app.view_state.settings.providers.rows;
        if (row >= rows.size() || !rows[row].has_api_key) {
            app.show_speech_hint(context, false, false);
            return;
        }
        // The frame loop goes on with the dictation when the stored key arrives.
        app.speech_key_wait = SpeechKeyWait{SpeechKind::Dictation, choice, "", row};
        (void)app.run_key_store(context, key_store::LoadKey{row});
    }
};

}  // namespace

bool App::run_source_action(toolkit::Context& context, const UiMessage& message) {
    return std::visit(SourceActions{*this, context}, message.value);
}

void App::start_image_paste(toolkit::Context& context, std::shared_ptr<const ColorImage> image) {
    // The job carries the raised number as its ticket. If it is 7 and drop_image then raises the
    // counter to 8, an answer with 7 can be recognised as outdated.
    const uint64_t ticket = ++image_generation;
    // The wake callback captures a copy of the cell and not the App, so the worker's thread does
    // not reach into the App through it.
    app::ImagePasteJob job{std::move(image), image_answers,
                           [cell = wake_cell] {
                               if (cell) cell->wake();
                           },
                           service::vision_limit(providers().provider_id), ticket};
    auto started = app::start_image_worker(services_.spawn_thread, std::move(job));
    // A started worker answers later through image_answers; only a thread that did not start is
    // reported here, as an unreadable image.
    if (started) return;
    log::warn(log_target, "the image's thread could not start ({})", started.error());
    view_state.result_cached = false;
    view_state.result.notice = StatusNotice{app::plain_kind, std::string(i18n::tr("ErrImageUnreadable")), ""};
    context.request_repaint();
}

void App::stop_import() {
    // The raised number marks off what the earlier import may still deliver, while the stop flag
    // reaches its readers directly. document_readers must be set when this is called.
    ++import_generation;
    document_readers->stop.store(true);
    view_state.import_name.reset();
}

void App::drop_image() {
    image_thumbnail.reset();
    source_image.reset();
    parked_image.reset();
    image_send_prompt.reset();
    ++image_generation;
}

// The image with everything of it, and the parked pages with their question.
void App::drop_parked_items() {
    drop_image();
    parked_pages.reset();
    pdf_send_prompt.reset();
}

void App::cancel_page_job() {
    if (!page_job) return;
    // The job is taken out before the command is sent, so request_running stops counting it at
    // once. Only its id is still needed.
    const uint64_t job_id = std::exchange(page_job, std::nullopt)->job_id;
    spawn_command(EngineCommand{EngineCommand::CancelTranslation{job_id}});
}

void App::empty_result_area() {
    ResultState& result = view_state.result;
    reset_job_timing(result);
    result.notice.reset();
    result.detected_language.reset();
    result.effective_target.reset();
    result.job_model.reset();
    result.job_model_vision = VisionSupport::Undetermined;
    result.result_saved = false;
    result.job_state = JobState::Empty;
    view_state.result_cached = false;
    view_state.result_full_text.reset();
    view_state.result_paragraphs.clear();
    // Clearing a vector keeps its capacity; this asks for the memory of a long result to be given
    // back.
    view_state.result_paragraphs.shrink_to_fit();
    part_marks.clear();
}

bool App::request_running() const {
    // A text job stops counting as soon as its outcome is in or its cancel was sent, even though
    // the record is still there. Page and image jobs count for as long as their record exists.
    const bool text_running = text_job && !text_job->has_outcome && !text_job->cancel_sent;
    return text_running || page_job.has_value() || image_job.has_value();
}

std::optional<std::string> App::shown_translation() const {
    // The full text has priority. Without it the lines are joined by line breaks, so "a" and "b"
    // give one text with a single break between them and none at the end. The caller gets its own
    // copy and may move it.
    if (view_state.result_full_text) return view_state.result_full_text;
    const auto& lines = view_state.result_paragraphs;
    if (lines.empty()) return std::nullopt;
    std::string joined = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        joined += '\n';
        joined += lines[i];
    }
    return joined;
}

std::string App::result_language_code() const {
    // The language that the job really used comes before the current choice, which may have
    // changed since. A choice outside the list falls back to en.
    if (view_state.result.effective_target) return *view_state.result.effective_target;
    const std::size_t row = view_state.target_choice;
    return std::string(row < main::LANGUAGES.size() ? main::LANGUAGES[row].code : std::string_view("en"));
}

}  // namespace vellumary
