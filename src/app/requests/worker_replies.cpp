// The answers of the App's own workers, taken once a frame after the events: the key store's, the
// one check of the stored keys, the first-launch key probe, the dialogs and the clipboard. Nothing
// here waits: channels are polled and shared lists are swapped out under their locks.
#include <algorithm>

#include "core/base/log.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "src/app/state/app.h"
#include "src/app/workers/onboarding_worker.h"
#include "src/app/state/save_failure.h"
#include "src/app/settings/settings_edits.h"

namespace vellumary {

namespace {

constexpr std::string_view log_target = "Vellumary::app";
constexpr uint8_t probe_key_found = 1;
constexpr uint8_t import_warning_kind = 3;

// The dispatcher sends an empty host when the provider's address gives none.
std::optional<std::string> recorded_host(std::string host) {
    if (host.empty()) return std::nullopt;
    return host;
}

// The result as the result area shows it: the whole text, else its lines; none when there is neither.
std::optional<std::string> shown_result(const ViewState& view) {
    if (view.result_full_text) return view.result_full_text;
    if (view.result_paragraphs.empty()) return std::nullopt;
    std::string joined = view.result_paragraphs.front();
    for (std::size_t i = 1; i < view.result_paragraphs.size(); ++i) {
        joined += '\n';
        joined += view.result_paragraphs[i];
    }
    return joined;
}

bool any_key_recorded(const Settings& settings) {
    return std::ranges::any_of(settings.providers, [](const auto& entry) { return entry.second.has_api_key; });
}

}  // namespace

// The key answers go first, so that `verify_keys_once` reads the `has_api_key` flags they have
// just brought up to date.
void App::take_worker_replies(toolkit::Context& context) {
    apply_key_answers(context);
    verify_keys_once(context);
    run_key_probe(context);
    take_dialog_answers(context);
    take_save_answer(context);
    take_clipboard_answers(context);
    take_examination_answers(context);
    take_import_answers(context);
    take_image_answers(context);
    take_reading_state(context);
    take_dictation_events(context);
}

// Each answer is a loaded key, a missing key or the outcome of a save. A missing key also corrects
// the row: the settings may still record a key that the store did not find, so the flags and the
// host are cleared and the provider record is saved again.
void App::apply_key_answers(toolkit::Context& context) {
    for (KeyStoreAnswer& answer : take_key_answers()) {
        if (auto* loaded = std::get_if<key_store::Key>(&answer)) {
            on_key_loaded(context, loaded->row, std::move(loaded->key));
        } else if (const auto* missing = std::get_if<key_store::Missing>(&answer)) {
            auto& rows = providers().rows;
            if (missing->row < rows.size()) {
                ProviderRow& row = rows[missing->row];
                // A row that claims no key is left alone, so the plain absence of a key causes no
                // save.
                if (row.has_api_key || row.key_host || row.key_missing) {
                    row.has_api_key = false;
                    row.key_missing = false;
                    row.key_host.reset();
                    if (settings_bridge) settings_bridge->save_if_changed(app::providers_record(providers()));
                }
            }
            // Reported with no key even when the row is out of range or claimed nothing.
            on_key_loaded(context, missing->row, std::nullopt);
        } else {
            apply_key_store_answer(context, std::move(std::get<key_store::Stored>(answer)));
        }
    }
}

// An answer belongs to the assistant only while its screen is still open; otherwise it updates the
// row like a card's own save. Within the assistant a failure or a removal (false) leaves the
// screen open with a message, and only a stored key goes on to choose the provider and close it.
void App::apply_key_store_answer(toolkit::Context& context, key_store::Stored stored) {
    auto& rows = providers().rows;
    if (!stored.from_assistant || view_state.screen != Screen::Assistant) {
        app::apply_key_save(rows, stored.row, recorded_host(std::move(stored.key_host)), std::move(stored.result));
        return;
    }
    view_state.assistant.saving = false;
    if (!stored.result) {
        log::warn(log_target, "the first-launch assistant's key could not be saved ({})", stored.result.error());
        view_state.assistant.message = std::string(i18n::tr("OnboardingKeyNotStored"));
        return;
    }
    const bool now_stored = *stored.result;
    // The key store has answered by now, so the row is updated even when the answer is a removal;
    // after a failure the row is not touched.
    app::apply_key_save(rows, stored.row, recorded_host(std::move(stored.key_host)), now_stored);
    if (!now_stored) {
        view_state.assistant.message = std::string(i18n::tr("OnboardingKeyNotStored"));
        return;
    }
    if (stored.row < catalog::PROVIDERS.size()) {
        const std::string id(catalog::PROVIDERS[stored.row].id);
        providers().provider_id = id;
        // Dropped when the writer can no longer take it.
        send_settings_edit(app::edit_assistant_provider(id));
    }
    // The stored key is the card's own now.
    view_state.assistant.card_key.reset();
    close_onboarding(context);
}

void App::verify_keys_once(toolkit::Context& context) {
    // Tried again each frame until the import has raised its flag: the import works on the same
    // settings, so a check made earlier could miss keys it brings in.
    if (keys_verified || !settings_bridge || !settings_bridge->import_done()->load()) return;
    keys_verified = true;
    // Only a running worker is asked: this run checks no keys when none runs by now.
    if (!key_requests) return;
    for (std::size_t row = 0; row < providers().rows.size(); ++row) {
        if (providers().rows[row].has_api_key) (void)run_key_store(context, key_store::VerifyKey{row});
    }
}

// A small state machine, run once a frame: settle the answer or start a probe, poll the probe,
// then decide. One frame can pass through several steps: with a key recorded in the settings the
// result is `probe_key_found` at once, no probe starts, and the last step decides in the same
// frame.
void App::run_key_probe(toolkit::Context& context) {
    const bool settled = assistant_decided || assistant_offered;
    if (!settled && key_probe_result == no_probe_answer && !onboarding_probe && window_shown->load()) {
        if (settings_bridge && any_key_recorded(settings_bridge->store()->snapshot())) {
            key_probe_result = probe_key_found;
        } else if (!key_store) {
            // Without a keyring nothing can be read; the assistant stays away as for an unreadable key.
            key_probe_result = app::onboarding_unreadable;
        } else {
            // The callback keeps its own copy of the wake cell instead of `this`, so it does not
            // depend on the App object.
            auto started = app::start_onboarding_worker(services_.spawn_thread, key_store, [cell = wake_cell] {
                if (cell) cell->wake();
            });
            if (started) {
                onboarding_probe.emplace(std::move(*started));
            } else {
                log::warn(log_target, "the key probe of the first-launch assistant could not start ({})",
                          started.error());
                // Counts as decided without opening anything, which also keeps the next frames
                // from trying to start another probe.
                assistant_decided = true;
            }
        }
    }
    // The probe object is kept only until its answer is taken; while it exists, the decision below
    // is held back.
    if (onboarding_probe && !assistant_offered && !assistant_decided) {
        if (auto answer = app::take_onboarding_answer(*onboarding_probe)) {
            key_probe_result = *answer;
            onboarding_probe.reset();
        }
    }
    if (!assistant_decided && !assistant_offered && !onboarding_probe && key_probe_result != no_probe_answer &&
        window_shown->load()) {
        // Set before `onboarding_due` is asked, so that a no settles the matter as well as a yes.
        assistant_decided = true;
        if (onboarding_due()) open_onboarding(context);
    }
}

// The outer optional tells whether an answer has come, the inner one whether something was chosen.
// An answer with nothing inside therefore ends the wait and changes nothing. A chosen file takes
// the same path as a dropped one.
void App::take_dialog_answers(toolkit::Context& context) {
    if (auto folder = app::poll_answer(folder_reply, std::optional<std::string>())) {
        if (*folder) {
            view_state.settings.backup.backup_directory_path = std::move(**folder);
            view_state.settings.backup.backup_retention_confirmed = true;
            context.request_repaint();
        }
    }
    if (auto file = app::poll_answer(file_reply, std::optional<std::filesystem::path>())) {
        if (*file) examine_drop(context, {std::move(**file)});
    }
}

// The job is taken out and `saving` cleared before the outcome is looked at, so that a cancelled,
// failed or outdated save ends it too. `result_saved` is set only when both the status and the
// shown text are still those of the job.
void App::take_save_answer(toolkit::Context& context) {
    if (!save_job) return;
    // A worker gone without answering saved nothing and shows nothing.
    std::optional<SaveAnswer> answer = app::poll_answer(save_job->answer, SaveAnswer{SaveAnswer::Cancelled{}});
    if (!answer) return;
    SaveJob job = std::move(*save_job);
    save_job.reset();
    view_state.saving = false;
    context.request_repaint();
    ResultState& result = view_state.result;
    // Only the result that was saved hears about its save.
    if (job.status != result) return;
    if (const auto* failed = std::get_if<SaveAnswer::Failed>(&answer->value)) {
        show_save_error(context, failed->reason);
        return;
    }
    if (!std::holds_alternative<SaveAnswer::Saved>(answer->value)) return;
    const std::optional<std::string> shown = shown_result(view_state);
    // The status can match while the text has changed: a job that saved one line does not mark a
    // result that now shows two.
    if (!shown || *shown != job.text) return;
    // Taken out even when it is not used below, so that an old notice cannot come back after a
    // later save.
    std::optional<SaveStash> stash = std::exchange(save_stash, std::nullopt);
    // Success removes only the notice of a failed save; other notices stay. In its place comes the
    // stashed notice if it belongs to this result, else the import note, else nothing.
    if (result.notice && app::is_save_failure_text(result.notice->text)) {
        if (stash && stash->result == job.status) {
            result.notice = std::move(stash->notice);
        } else if (view_state.import_note) {
            result.notice = StatusNotice{import_warning_kind, *view_state.import_note, {}};
        } else {
            result.notice.reset();
        }
    }
    result.result_saved = true;
}

void App::take_clipboard_answers(toolkit::Context& context) {
    if (!clipboard_answers) return;
    // Files win over text within one answer, and an answer with neither is dropped. Of several
    // texts taken in one frame, the last one stays in `pending_paste`.
    for (FileListAnswer& answer : clipboard_answers->take()) {
        if (!answer.files.empty()) {
            examine_drop(context, std::move(answer.files));
        } else if (!answer.text.empty()) {
            pending_paste = std::move(answer.text);
            context.request_repaint();
        }
    }
}

}  // namespace vellumary
