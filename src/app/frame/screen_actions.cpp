// The dispatcher's handlers of the history and usage screens, the translation cache, the model
// picker and the first-launch assistant. The App's own copies change at once; the stored work goes
// to the engine's persistence workers with a generation raised just before, so that only the
// answer to the newest command is applied.
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "core/translate/lang.h"
#include "src/app/state/app.h"
#include "src/app/state/assistant_card.h"
#include "src/app/settings/settings_edits.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary {

namespace {

constexpr std::string_view log_target = "Vellumary::app";

// An index past the catalog answers false, just like a provider without a key, so a caller that
// acts on false checks the range itself, as OnboardingContinue does.
bool needs_key(std::size_t index) {
    return index < catalog::PROVIDERS.size() && catalog::requires_key(catalog::PROVIDERS[index].auth_style);
}

bool on_step(const AssistantState& assistant, AssistantStep step) {
    return assistant.step == static_cast<uint8_t>(step);
}

// A stored entry holds plain strings while the result area holds optionals; an empty string
// becomes an absent value here.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Only a finished test counts, so an untested row gives false. A test that ended with any verdict
// other than KeyRejected passes, even if it did not succeed.
bool tested_and_not_rejected(const KeyTestState::Value& test) {
    const auto* tested = std::get_if<KeyTestState::Tested>(&test);
    return tested != nullptr && tested->outcome.kind != KeyTestOutcome::Verdict::KeyRejected;
}

// A visitor over the message variant. A handler answers true when the message belongs to this
// group, even if a missing store or an index out of range left it nothing to do; false comes only
// from the template at the end.
struct ScreenActions {
    App& app;
    toolkit::Context& context;

    bool operator()(const UiMessage::ClearCache&) const {
        if (!app.translation_cache) return true;
        // Set before the command goes out, so the flag is already up whatever the worker's timing.
        app.cache_clearing = true;
        app.spawn_command(EngineCommand{EngineCommand::ClearCache{app.translation_cache, ++app.cache_generation}});
        return true;
    }

    bool operator()(const UiMessage::OpenHistory&) const {
        HistoryView& history = history_view();
        history.clear_armed = false;
        // Opening the screen disarms the clear button and gives up the pending undo, and does so
        // even without a store to load from.
        history.last_deleted.reset();
        if (!app.history_store) return true;
        // If opening raises the number from 4 to 5 and a deletion then raises it to 6, the load's
        // answer still carries 5 and can be told to be outdated.
        const uint64_t generation = ++app.history_generation;
        history.search.clear();
        app::history_matches(history);
        app.spawn_command(EngineCommand{EngineCommand::LoadHistory{app.history_store, generation}});
        return true;
    }

    bool operator()(const UiMessage::RecallHistory& message) const {
        const HistoryView& history = history_view();
        if (message.index >= history.entries.size()) return true;
        // A copy and not a reference, because the calls below change much of the App and the entry
        // must not depend on the list staying as it is.
        const HistoryEntry entry = history.entries[message.index];
        // The running job, the wait for a key and the typing timer all belong to the old source,
        // so they end before the recalled text takes its place.
        app.cancel_text_job();
        app.pending_key_start.state = KeyWaiter::Nobody;
        app.set_idle_icon();
        app.typing_deadline.reset();
        app.view_state.source_text = entry.source_text;
        forget_document();
        app.view_state.result_paragraphs = widgets::split_lines(entry.translated_text);
        app.view_state.result_full_text = entry.translated_text;
        choose_recalled_target(entry.target_language);
        show_recalled_result(entry);
        app.view_state.screen = Screen::Main;
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::DeleteHistory& message) const {
        HistoryView& history = history_view();
        if (message.index >= history.entries.size()) return true;
        const auto at = history.entries.begin() + static_cast<std::ptrdiff_t>(message.index);
        HistoryEntry entry = std::move(*at);
        history.entries.erase(at);
        history.clear_armed = false;
        // The undo record takes a copy of the entry, since the id and the source text are moved
        // into the command further down. The position is the one before the erase.
        history.last_deleted = DeletedEntry{entry, static_cast<std::size_t>(message.index)};
        app::history_matches(history);
        context.request_repaint();
        if (!app.history_store) return true;
        const uint64_t generation = ++app.history_generation;
        app.spawn_command(EngineCommand{EngineCommand::DeleteHistoryEntry{
            std::move(entry.id), std::move(entry.source_text), app.history_store, generation, app.translation_cache}});
        return true;
    }

    bool operator()(const UiMessage::UndoDeleteHistory&) const {
        HistoryView& history = history_view();
        // Both checks come before the record is taken out, so without a store the undo record
        // stays where it is.
        if (!app.history_store || !history.last_deleted) return true;
        // Taking the record out with the exchange means that a second undo finds nothing and
        // cannot insert the entry twice.
        DeletedEntry deleted = std::move(*std::exchange(history.last_deleted, std::nullopt));
        // The list may have become shorter since the deletion: with a position of 5 and 3 entries
        // left, the entry goes in at 3, which is the end.
        const std::size_t position = std::min(deleted.position, history.entries.size());
        // Inserts a copy; the original is moved into the command below, so the insertion has to
        // come first.
        history.entries.insert(history.entries.begin() + static_cast<std::ptrdiff_t>(position), deleted.entry);
        app::history_matches(history);
        const uint64_t generation = ++app.history_generation;
        app.spawn_command(EngineCommand{EngineCommand::RestoreHistoryEntry{
            std::make_unique<HistoryEntry>(std::move(deleted.entry)), app.history_store, generation}});
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::ClearHistory&) const {
        HistoryView& history = history_view();
        history.entries.clear();
        history.folded.clear();
        history.matches.clear();
        // The undo record goes with the list, otherwise an undo after the clear would bring a
        // single entry back.
        history.last_deleted.reset();
        context.request_repaint();
        if (!app.history_store) return true;
        const uint64_t generation = ++app.history_generation;
        app.spawn_command(
            EngineCommand{EngineCommand::ClearHistory{app.history_store, generation, app.translation_cache}});
        return true;
    }

    bool operator()(const UiMessage::OpenUsage&) const {
        load_usage();
        return true;
    }

    bool operator()(const UiMessage::ResetUsage&) const {
        app.view_state.usage.reset_armed = false;
        // Loading and resetting the usage share one counter, so whichever of the two is asked for
        // last carries the highest number.
        app.spawn_command(EngineCommand{EngineCommand::ResetUsage{++app.usage_generation}});
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::OpenModelPicker&) const {
        ModelPickerState& picker = app.view_state.model_picker;
        picker.open = true;
        picker.focus_search = true;
        // Nothing is kept between openings.
        picker.query.clear();
        picker.selected = 0;
        picker.anchor.reset();
        load_usage();
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::OnboardingChoose& message) const {
        if (message.index >= catalog::PROVIDERS.size()) return true;
        const std::size_t chosen = static_cast<std::size_t>(message.index);
        AssistantState& assistant = app.view_state.assistant;
        // Choosing the same provider again keeps the typed key; only a real change clears it, so
        // that one provider's key is not carried over to another.
        if (assistant.provider != chosen) {
            assistant.key.clear();
            // The earlier card gets back the key it had before the assistant changed it.
            if (assistant.provider && *assistant.provider < rows().size()) {
                app::give_back_card(assistant, rows()[*assistant.provider]);
            }
            // Reset after the hand-back and not before, because give_back_card receives the
            // assistant with this field still in place.
            assistant.card_key.reset();
        }
        assistant.provider = chosen;
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::OnboardingNext&) const {
        AssistantState& assistant = app.view_state.assistant;
        // The provider step leads to the key step or, for a provider without a key, to the keyless
        // one. The key step goes on only when the key has more than blanks. In any other case the
        // step stays as it is.
        if (on_step(assistant, AssistantStep::Provider) && assistant.provider) {
            const bool key = needs_key(*assistant.provider);
            assistant.step = static_cast<uint8_t>(key ? AssistantStep::Key : AssistantStep::Keyless);
        } else if (on_step(assistant, AssistantStep::Key) && !unicode::trim(assistant.key.view()).empty()) {
            assistant.step = static_cast<uint8_t>(AssistantStep::KeyTest);
        }
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::OnboardingBack&) const {
        AssistantState& assistant = app.view_state.assistant;
        // The key test goes back to the key step, and every other step goes back to the choice of
        // the provider, which for the first step changes nothing.
        const bool from_test = on_step(assistant, AssistantStep::KeyTest);
        assistant.step = static_cast<uint8_t>(from_test ? AssistantStep::Key : AssistantStep::Provider);
        context.request_repaint();
        return true;
    }

    bool operator()(const UiMessage::OnboardingTest&) const {
        AssistantState& assistant = app.view_state.assistant;
        if (!assistant.provider || !on_step(assistant, AssistantStep::KeyTest)) return true;
        const std::size_t index = *assistant.provider;
        if (index >= rows().size() || !app::assistant_may_test(assistant, rows()[index])) return true;
        ProviderRow& row = rows()[index];
        // Has to run before the next line overwrites the row's key, since the earlier key must be
        // held for a later hand-back.
        app::hold_card_key(assistant, row);
        row.key_text = SecretString(assistant.key.view());
        row.key_edited = false;
        // An old verdict must not outlive the key it was given for: until the new test ends,
        // tested_and_not_rejected would otherwise accept the row on the strength of the previous
        // key.
        row.test = KeyTestState::Untested{};
        app.test_provider(index);
        return true;
    }

    // Both buttons take the same path. What separates a good key from a doubtful one is not
    // checked again there; a rejected or untested key is refused for both.
    bool operator()(const UiMessage::OnboardingFinish&) const { return store_assistant_key(); }
    bool operator()(const UiMessage::OnboardingKeepAnyway&) const { return store_assistant_key(); }

    bool operator()(const UiMessage::OnboardingContinue&) const {
        const AssistantState& assistant = app.view_state.assistant;
        // No key is written on this path, so the assistant closes at once. The range check comes
        // before needs_key, which would answer false for an index past the catalog too.
        if (assistant.saving || !on_step(assistant, AssistantStep::Keyless) || !assistant.provider) return true;
        const std::size_t index = *assistant.provider;
        if (index >= catalog::PROVIDERS.size() || needs_key(index)) return true;
        // The provider the user chose, not always the local server: a compatible endpoint too.
        const std::string id(catalog::PROVIDERS[index].id);
        app.view_state.settings.providers.provider_id = id;
        app.send_settings_edit(app::edit_keyless_provider(id));
        app.close_onboarding(context);
        return true;
    }

    bool operator()(const UiMessage::OnboardingSkip&) const {
        app.close_onboarding(context);
        return true;
    }

    // Overload resolution prefers the exact handlers above, so this one gets only the rest. A
    // message type without a handler here still compiles and simply ends up as false.
    template <typename Message>
    bool operator()(const Message&) const {
        return false;
    }

private:
    [[nodiscard]] HistoryView& history_view() const { return app.view_state.history; }
    [[nodiscard]] std::vector<ProviderRow>& rows() const { return app.view_state.settings.providers.rows; }

    void load_usage() const {
        // The day is refreshed only when a clock is set; without one the earlier value stays.
        if (app.clock_today) app.usage_day = app.clock_today();
        app.spawn_command(EngineCommand{EngineCommand::LoadUsage{++app.usage_generation}});
    }

    // What a cleared document leaves: no attachment, prompt, parked item, import or page job.
    void forget_document() const {
        ViewState& view = app.view_state;
        view.document_caption.reset();
        app.document_pages.reset();
        app.clear_attachment();
        view.import_note.reset();
        app.long_document_prompt.reset();
        app.drop_parked_items();
        app.stop_import();
        app.cancel_page_job();
        app.forget_long_document();
    }

    // An entry translated into the pair mode's second language returns to the first one.
    void choose_recalled_target(const std::string& entry_target) const {
        const PreferencesView& general = app.view_state.settings.general;
        // With de as the target and en as the second language, an entry stored as EN selects de,
        // while one stored as fr selects fr. The comparison ignores the case of ASCII letters.
        const bool pair_second = general.secondary_language &&
                                 lang::ascii_lower(*general.secondary_language) == lang::ascii_lower(entry_target);
        const std::string& code = pair_second ? general.target_language : entry_target;
        // A code that has no row in the language list leaves the target choice untouched.
        if (const auto row = main::language_row(code)) app.view_state.target_choice = *row;
    }

    void show_recalled_result(const HistoryEntry& entry) const {
        // Every figure of the last job is overwritten or cleared, so that nothing of it shows
        // beside the recalled text, and the state becomes that of a finished job.
        ResultState& result = app.view_state.result;
        result.job_progress = {};
        result.job_stats.reset();
        result.direction_guessed = false;
        result.notice.reset();
        result.detected_language = unless_empty(entry.detected_language);
        result.effective_target = unless_empty(entry.target_language);
        result.job_model = unless_empty(entry.provider);
        result.result_was_improvement = entry.was_improvement;
        result.job_state = JobState::Done;
        app.view_state.result_cached = false;
    }

    bool store_assistant_key() const {
        AssistantState& assistant = app.view_state.assistant;
        // The saving flag keeps a second press from storing the key twice while the first is under
        // way.
        if (!assistant.provider || assistant.saving || !on_step(assistant, AssistantStep::KeyTest)) return true;
        const std::size_t index = *assistant.provider;
        if (index >= rows().size() || !tested_and_not_rejected(rows()[index].test)) return true;
        // The copy wipes itself when it is released unused.
        SecretString key(unicode::trim(assistant.key.view()));
        if (key.empty()) return true;
        ProviderRow& row = rows()[index];
        app::hold_card_key(assistant, row);
        // The row gets a copy because the key itself is moved into the store request below.
        row.key_text = key;
        row.key_edited = false;
        assistant.saving = true;
        assistant.message.reset();
        const ProvidersView& providers = app.view_state.settings.providers;
        std::string host;
        // The host stays empty when the index lies outside the catalog or key_host gives none.
        if (index < catalog::PROVIDERS.size()) {
            const ProviderConfig config = App::provider_row(providers.rows, index);
            host = catalog::key_host(catalog::PROVIDERS[index], config.base_url, providers.ollama_server_url)
                       .value_or("");
        }
        // True means that the work was handed over, so saving stays set on return. Only the
        // failure path below clears it again.
        if (app.run_key_store(context, key_store::StoreKey{std::move(key), std::move(host), index, true})) return true;
        log::warn(log_target, "the first-launch assistant's key could not be saved: the keyring's thread could not start");
        // With the flag down and the step unchanged, the user can read the message and press the
        // button again.
        assistant.saving = false;
        assistant.message = std::string(i18n::tr("OnboardingKeyNotStored"));
        context.request_repaint();
        return true;
    }
};

}  // namespace

// The result tells the caller whether the message was one of this group's, not whether it had an
// effect.
bool App::run_screen_action(toolkit::Context& context, const UiMessage& message) {
    return std::visit(ScreenActions{*this, context}, message.value);
}

}  // namespace vellumary
