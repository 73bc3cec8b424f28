// Offered files on their way to the source pane: the examination's start and answers, the import
// that a document answer starts, and what an imported text changes in the App.
#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/translate/errors.h"
#include "core/translate/interface_texts.h"
#include "core/vision/service.h"
#include "src/app/state/app.h"
#include "src/app/state/result_texts.h"

namespace vellumary {

namespace {

constexpr std::string_view log_target = "Vellumary::app";
constexpr uint8_t message_kind = 3;
constexpr uint64_t bytes_per_kb = 1024;

// Characters as Unicode scalar values; the readers give well-formed UTF-8.
uint64_t scalar_count(std::string_view text) {
    // Counts the bytes that do not have the form 10xxxxxx, because UTF-8 uses that form only for
    // the second and later bytes of a character. "é" is C3 A9: C3 is counted, A9 is not, so the
    // result is 1.
    return static_cast<uint64_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Joins the warnings that apply with single spaces, in the order tested here. No warning gives
// nullopt rather than an empty string, so the caller can store the result directly as the import
// note.
std::optional<std::string> warning_text(const ImportedText& imported, uint64_t ignored) {
    std::vector<std::string> warnings;
    if (imported.fallback_encoding) warnings.push_back(app::import_error_text(fallback_encoding_key));
    if (imported.structured_data) warnings.push_back(app::import_error_text(structured_data_key));
    if (imported.scans_omitted > 0) warnings.push_back(app::import_error_text("WarnImportPdfScansOmitted"));
    if (ignored > 0) warnings.push_back(i18n::tr_args("WarnImportIgnoredItems", {std::to_string(ignored)}));
    if (warnings.empty()) return std::nullopt;
    std::string joined = warnings.front();
    for (std::size_t i = 1; i < warnings.size(); ++i) joined += ' ' + warnings[i];
    return joined;
}

// The pages of a PDF in page order, a text page before a scanned page of the same index; the
// text of each, trimmed, none when nothing remains.
std::vector<std::optional<std::string>> page_entries(const ImportedText& imported) {
    // The text is a view into `imported`, so the entries are valid only while it stays unchanged;
    // the strings returned are copies.
    struct Entry {
        uint64_t index;
        bool scanned;
        std::string_view text;
    };
    std::vector<Entry> entries;
    for (const PdfPage& page : imported.page_texts) entries.push_back({page.index, false, page.text});
    for (const ScannedPage& page : imported.scanned_pages) entries.push_back({page.index, true, page.text});
    // With text pages 0 and 2 and scanned pages 1 and 2, the order becomes 0, 1, 2 (text), 2
    // (scanned). The stable sort keeps the order of arrival for entries equal in both index and
    // kind.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        return a.index != b.index ? a.index < b.index : !a.scanned && b.scanned;
    });
    std::vector<std::optional<std::string>> texts;
    for (const Entry& entry : entries) {
        const std::string_view trimmed = unicode::trim(entry.text);
        // A blank page still takes its place in the list as nullopt, so the list has one element
        // per entry and the joining step can tell that a page had no text.
        texts.push_back(trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
    }
    return texts;
}

// A count that does not fit into 32 bits is treated as unknown. A plain cast would turn 4294967296
// into 0 pages.
std::optional<uint32_t> page_count_of(const ImportedText& imported) {
    if (!imported.page_count || *imported.page_count > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*imported.page_count);
}

}  // namespace

// Replaces whatever notice is showing; the status line holds one at a time.
void App::show_status_message(toolkit::Context& context, std::string text) {
    view_state.result.notice = StatusNotice{message_kind, std::move(text), {}};
    context.request_repaint();
}

// Starts the examination of dropped files on a thread of its own; take_examination_answers picks
// up the outcome. An empty list returns before the tickets change, so it disturbs no work in
// progress.
void App::examine_drop(toolkit::Context& context, std::vector<std::filesystem::path> paths) {
    if (paths.empty()) return;
    // Signals the document reading that may still run. The flag belongs to the current readers;
    // start_document_import replaces them, so a later import does not begin already stopped.
    document_readers->stop.store(true);
    // Raising the counters makes answers still on their way outdated: an answer that carries
    // import ticket 4 is dropped once the counter stands at 5.
    const uint64_t import_ticket = ++import_generation;
    const uint64_t examination_ticket = ++examination_generation;
    ++image_generation;
    ResultState& result = view_state.result;
    result.notice.reset();
    // The note belongs to the text still in the source pane, so it comes back in place of a
    // message about an earlier drop.
    if (view_state.import_note) result.notice = StatusNotice{message_kind, *view_state.import_note, {}};
    view_state.import_name = app::path_text(paths.front());
    // The name above is read before the paths are moved into the job. The wake function holds its
    // own copy of the cell instead of the App, and the cell may be null.
    app::ProbeJob job{std::move(paths), path_examiner, examination_answers, [cell = wake_cell] {
                          if (cell) cell->wake();
                      },
                      import_ticket, examination_ticket};
    // Without a thread no answer will ever arrive, so the name of the file in progress has to be
    // cleared here.
    if (auto started = app::start_probe(services_.spawn_thread, std::move(job)); !started) {
        log::warn(log_target, "the examination's thread could not start ({})", started.error());
        view_state.import_name.reset();
        return show_status_message(context, std::string(i18n::tr("ErrImportLocked")));
    }
    context.request_repaint();
}

void App::take_examination_answers(toolkit::Context& context) {
    for (ExaminationAnswer& answer : examination_answers->take()) {
        // Both tickets must be current; an answer from an earlier drop is skipped without touching
        // the view.
        if (answer.import_ticket != import_generation || answer.examination_ticket != examination_generation) continue;
        // A document goes on to its import, so the shown name stays until take_import_answers
        // clears it. The other kinds end the progress display below.
        if (answer.kind == ExaminationAnswer::Kind::Document) {
            start_document_import(context, std::move(answer));
            continue;
        }
        view_state.import_name.reset();
        switch (answer.kind) {
            case ExaminationAnswer::Kind::Refused:
                show_status_message(context, app::import_error_text(answer.key));
                break;
            case ExaminationAnswer::Kind::ImageTooLarge:
                show_status_message(context, i18n::tr_args("ErrImageTooLarge",
                                                           {app::provider_display_name(providers().provider_id)}));
                break;
            case ExaminationAnswer::Kind::Image: start_image_file(context, std::move(answer)); break;
            // Already handled before the switch.
            case ExaminationAnswer::Kind::Document: break;
        }
    }
}

void App::start_document_import(toolkit::Context& context, ExaminationAnswer answer) {
    // A fresh pair: the shut-down stops and waits for this reading, not for an earlier one.
    document_readers = std::make_shared<pdf_text::DocumentReaders>();
    // The import keeps the ticket of its examination instead of drawing a new one, so a drop made
    // in between outdates it as well.
    app::ImportJob job{std::move(answer.path),
                       std::move(answer.name),
                       document_readers,
                       import_answers,
                       [cell = wake_cell] {
                           if (cell) cell->wake();
                       },
                       answer.import_ticket,
                       answer.ignored,
                       pdf_child_command};
    if (auto started = app::start_import(services_.spawn_thread, std::move(job)); !started) {
        log::warn(log_target, "the import's thread could not start ({})", started.error());
        view_state.import_name.reset();
        show_status_message(context, std::string(i18n::tr("ErrImportLocked")));
    }
}

// Clears the pending typing deadline, the parked PDF pages with their question and the attachment,
// and aborts the running job, before the image worker starts. These stay cleared even if the
// thread cannot be started. The worker gets the size limit of the provider selected now and the
// current image generation, which examine_drop has raised.
void App::start_image_file(toolkit::Context& context, ExaminationAnswer answer) {
    typing_deadline.reset();
    parked_pages.reset();
    pdf_send_prompt.reset();
    clear_attachment();
    if (abort_job()) context.request_repaint();
    app::ImageFileJob job{std::move(answer.path),
                          std::move(answer.name),
                          image_answers,
                          [cell = wake_cell] {
                              if (cell) cell->wake();
                          },
                          service::vision_limit(providers().provider_id),
                          image_generation,
                          answer.ignored};
    if (auto started = app::start_image_worker(services_.spawn_thread, std::move(job)); !started) {
        log::warn(log_target, "the image's thread could not start ({})", started.error());
        show_status_message(context, std::string(i18n::tr("ErrImportLocked")));
    }
}

void App::take_import_answers(toolkit::Context& context) {
    for (ImportAnswer& answer : import_answers->take()) {
        if (answer.import_ticket != import_generation) continue;
        view_state.import_name.reset();
        if (const auto* refused = std::get_if<ImportAnswer::Refused>(&answer.result)) {
            show_status_message(context, app::import_error_text(refused->key));
            continue;
        }
        // The text is taken out of the answer before the answer itself is moved on;
        // take_imported_text then uses only the answer's name and its count of ignored items.
        ImportedText imported = std::move(std::get<ImportedText>(answer.result));
        // A key means the reading ended without a usable text, and the present source stays as it
        // is.
        if (const auto key = outcome_text_key(imported.outcome, imported.text_too_long)) {
            show_status_message(context, app::import_error_text(*key));
            continue;
        }
        take_imported_text(context, std::move(answer), std::move(imported));
    }
}

// Puts an imported text in place of the source. The length is checked before any state changes, so
// a refused text leaves the source and its result untouched.
void App::take_imported_text(toolkit::Context& context, ImportAnswer answer, ImportedText imported) {
    // The setting is in units of 1024 but is compared with characters, not bytes: a value of 2
    // allows 2048 characters. Widening first keeps the product from overflowing 32 bits.
    const uint64_t limit = uint64_t{view_state.settings.general.clipboard_max_size_kb} * bytes_per_kb;
    const uint64_t characters = scalar_count(imported.text);
    if (characters > limit) {
        return show_status_message(context, errors::translate_error_text(TranslateError::SourceTooLong{characters, limit},
                                                                         errors::interface_texts()));
    }
    const std::optional<std::string> warning = warning_text(imported, answer.ignored);
    const bool pdf = imported.page_count.has_value();
    std::string text = std::move(imported.text);
    if (pdf) {
        // With scanned pages only there is no text to show yet. The description is kept for later
        // and the user is asked first, while the old source remains.
        if (imported.page_texts.empty() && !imported.scanned_pages.empty()) {
            typing_deadline.reset();
            pages_description = DocumentDescription{std::move(answer.name), page_count_of(imported), warning, false};
            return ask_pdf_send(context, std::move(imported.scanned_pages));
        }
        text = app::join_texts(page_entries(imported));
    }

    // From here on the old source is given up: its request is cancelled first, then everything
    // that described its result is cleared, so nothing from it appears beside the new text.
    cancel_request(context);
    ResultState& result = view_state.result;
    result.job_progress = {};
    result.job_stats.reset();
    result.notice.reset();
    result.detected_language.reset();
    result.effective_target.reset();
    result.result_was_improvement = false;
    result.direction_guessed = false;
    result.result_saved = false;
    result.job_state = JobState::Done;
    view_state.result_cached = false;
    typing_deadline.reset();
    view_state.source_text = std::move(text);
    reset_result();
    pending_key_start.state = KeyWaiter::Nobody;

    view_state.document_caption = std::move(answer.name);
    document_pages = page_count_of(imported);
    // Kept beside the notice because examine_drop restores the notice from it at the next drop.
    view_state.import_note = warning;
    source_image.reset();
    image_send_prompt.reset();
    pdf_send_prompt.reset();
    parked_image.reset();
    parked_pages.reset();
    // Outdates an image still being prepared, which would otherwise belong to the source replaced
    // here.
    ++image_generation;
    clear_attachment();
    if (warning) result.notice = StatusNotice{message_kind, *warning, {}};
    set_idle_icon();
    context.request_repaint();

    // A PDF with both kinds of page shows its text at once and then asks about the scanned ones.
    // Returning here keeps the automatic translation from starting before that question is
    // answered.
    if (pdf && !imported.scanned_pages.empty()) return ask_pdf_send(context, std::move(imported.scanned_pages));
    if (view_state.settings.general.auto_translate_on_clipboard) start_translation(context, false, false, false, false);
}

}  // namespace vellumary
