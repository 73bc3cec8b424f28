// The handlers of the history, usage, cache, model-picker and assistant messages: the App's own
// copies change at once, each storage command goes out after its generation was raised, and the
// assistant's step machine with the key test and the key store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/settings/settings_store.h"
#include "core/base/threads.h"
#include "src/app/state/assistant_card.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/fake_keyring.h"
#include "support/key_store_worker_harness.h"

namespace vellumary {
namespace {

using M = UiMessage;
using Verdict = KeyTestOutcome::Verdict;

KeyTestOutcome outcome(Verdict kind) {
    KeyTestOutcome result;
    result.kind = kind;
    result.model = "m";
    return result;
}

// Positions in the provider catalogue, used both for the cards' rows and for the assistant's
// choice. The tests rely on 4 and 8 being the providers that need no key.
constexpr std::size_t openai = 0;
constexpr std::size_t claude = 1;
constexpr std::size_t gemini = 2;
constexpr std::size_t ollama = 4;
constexpr std::size_t compatible = 8;

HistoryEntry entry(std::string name) {
    HistoryEntry e;
    e.id = "id-" + name;
    e.source_text = "source " + name;
    e.translated_text = "translated " + name;
    return e;
}

std::vector<HistoryEntry> entries(std::initializer_list<const char*> names) {
    std::vector<HistoryEntry> out;
    for (const char* name : names) out.push_back(entry(name));
    return out;
}

std::vector<std::string> ids(const HistoryView& history) {
    std::vector<std::string> out;
    for (const HistoryEntry& e : history.entries) out.push_back(e.id);
    return out;
}

KeyTestState::Value tested(Verdict kind) { return KeyTestState::Tested{outcome(kind)}; }

class ScreenActions : public test::AppFixture {
protected:
    // emplace destroys an App that is still there, so a test may call this once per row. Without
    // keys the App has no key store, and saving a key must then fail.
    void start(std::shared_ptr<KeyStore> keys = nullptr) {
        auto begin = record();
        begin.key_store = std::move(keys);
        app.emplace(headless.context(), nullptr, std::move(begin), services.make(folder.path()));
        headless.settle([](toolkit::Ui&) {});
    }
    // Goes through dispatch inside a headless frame, so by the time send returns the handler has
    // run and its commands stand in services.sent.
    void send(UiMessage message) {
        std::vector<UiMessage> list;
        list.push_back(std::move(message));
        last = headless.frame([&](toolkit::Ui&) { app->dispatch(headless.context(), std::move(list)); });
    }
    // The counterpart of send for answers: it hands an event to on_event within a frame, so a test
    // chooses when, and with which request number, an answer arrives.
    template <typename Event>
    void deliver(Event event) {
        headless.frame([&](toolkit::Ui&) { app->on_event(headless.context(), std::move(event)); });
    }
    void show_history(std::vector<HistoryEntry> list) {
        history().entries = std::move(list);
        // matches holds positions in entries, so it must be worked out again whenever the list is
        // replaced; old positions could lie past the new end.
        app::history_matches(history());
    }
    HistoryView& history() { return app->view_state.history; }
    AssistantState& assistant() { return app->view_state.assistant; }
    toolkit::FrameOutput last;
};

TEST_F(ScreenActions, DeleteAndUndoPutTheEntryBackWhereItWas) {
    start();
    ASSERT_NE(app->history_store, nullptr);
    show_history(entries({"a", "b", "c", "d", "e"}));
    history().clear_armed = true;
    // The generation is raised before the command is built, and the command carries the new
    // number. Deleting therefore sends generation + 1 and undoing generation + 2, which lets the
    // App tell a current answer from an overtaken one.
    const uint64_t generation = app->history_generation;
    send(M{M::DeleteHistory{2}});
    EXPECT_EQ(ids(history()), (std::vector<std::string>{"id-a", "id-b", "id-d", "id-e"}));
    EXPECT_EQ(history().matches, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_FALSE(history().clear_armed);
    ASSERT_TRUE(history().last_deleted.has_value());
    EXPECT_EQ(history().last_deleted->position, 2u);
    const auto deletes = sent_of<EngineCommand::DeleteHistoryEntry>();
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]->entry_id, "id-c");
    EXPECT_EQ(deletes[0]->source_text, "source c");
    EXPECT_EQ(deletes[0]->request, generation + 1);
    EXPECT_EQ(deletes[0]->memory_cache, app->translation_cache);
    EXPECT_EQ(app->history_generation, generation + 1);

    send(M{M::UndoDeleteHistory{}});
    EXPECT_EQ(ids(history()), (std::vector<std::string>{"id-a", "id-b", "id-c", "id-d", "id-e"}));
    EXPECT_FALSE(history().last_deleted.has_value());
    const auto restores = sent_of<EngineCommand::RestoreHistoryEntry>();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0]->entry->id, "id-c");
    EXPECT_EQ(restores[0]->request, generation + 2);
    // A second undo has nothing to put back.
    send(M{M::UndoDeleteHistory{}});
    EXPECT_EQ(sent_of<EngineCommand::RestoreHistoryEntry>().size(), 1u);
}

// Entry e was at position 4, but only three entries are left when the undo comes. Its place is cut
// down to the list's end, index 3, instead of inserting past it. The answer that shortened the
// list does not take the undo away.
TEST_F(ScreenActions, TheLastEntryComesBackAtTheEndOfAShorterList) {
    start();
    show_history(entries({"a", "b", "c", "d", "e"}));
    send(M{M::DeleteHistory{4}});
    // Another entry went meanwhile (a fresh answer for the newest command).
    deliver(AppEvent::HistoryChanged{entries({"a", "b", "c"}), app->history_generation});
    send(M{M::UndoDeleteHistory{}});
    EXPECT_EQ(ids(history()), (std::vector<std::string>{"id-a", "id-b", "id-c", "id-e"}));
}

TEST_F(ScreenActions, TwoDeletionsKeepOnlyTheSecondForUndo) {
    start();
    show_history(entries({"a", "b", "c"}));
    send(M{M::DeleteHistory{0}});
    // The first deletion moved b to 0 and c to 1, so this takes c.
    send(M{M::DeleteHistory{1}});
    ASSERT_TRUE(history().last_deleted.has_value());
    EXPECT_EQ(history().last_deleted->entry.id, "id-c");
    EXPECT_EQ(history().last_deleted->position, 1u);
    // Past the list's end nothing happens.
    const std::size_t sent = services.sent.size();
    // Only b is left, so position 1 equals the size and is the first invalid one.
    send(M{M::DeleteHistory{1}});
    send(M{M::RecallHistory{1}});
    EXPECT_EQ(services.sent.size(), sent);
    EXPECT_EQ(ids(history()), std::vector<std::string>{"id-b"});
}

// Answers are told apart by generation. The load's answer carries the old number, while the
// deletion has raised the App's by one, so the late list with b in it is dropped; otherwise the
// deleted entry would come back on the screen.
TEST_F(ScreenActions, ADeletionOutlivesAnAnswerOfAnOlderGeneration) {
    start();
    show_history(entries({"a", "b", "c"}));
    send(M{M::LoadKeys{}});  // nothing to do with the history
    const uint64_t before = app->history_generation;
    send(M{M::DeleteHistory{1}});
    // The answer to the load sent before the deletion arrives late, still holding the entry.
    deliver(AppEvent::HistoryChanged{entries({"a", "b", "c"}), before});
    EXPECT_EQ(ids(history()), (std::vector<std::string>{"id-a", "id-c"}));
    // The deletion's own answer is applied.
    deliver(AppEvent::HistoryChanged{entries({"a", "c"}), before + 1});
    EXPECT_EQ(ids(history()), (std::vector<std::string>{"id-a", "id-c"}));
}

// The App's own list and the stored history are separate: deleting and clearing change the first
// even when there is no store. No command goes out, and the generation stays at 0, since there is
// no answer to wait for.
TEST_F(ScreenActions, WithoutAHistoryTheShownListStillChanges) {
    start();
    app->history_store = nullptr;
    show_history(entries({"a", "b"}));
    send(M{M::DeleteHistory{0}});
    EXPECT_EQ(ids(history()), std::vector<std::string>{"id-b"});
    EXPECT_TRUE(history().last_deleted.has_value());
    send(M{M::UndoDeleteHistory{}});  // needs the history: the offer stays
    // Undo differs from deletion: without a store it puts nothing back and keeps the offer.
    // Clearing then drops the offer, as the list it belonged to is gone.
    EXPECT_TRUE(history().last_deleted.has_value());
    send(M{M::ClearHistory{}});
    EXPECT_TRUE(history().entries.empty());
    EXPECT_FALSE(history().last_deleted.has_value());
    EXPECT_TRUE(services.sent.empty());
    EXPECT_EQ(app->history_generation, 0u);
}

TEST_F(ScreenActions, OpeningTheHistoryEmptiesTheSearchAndForgetsTheUndo) {
    start();
    show_history(entries({"a", "b"}));
    history().search = "b";
    // With the search applied the list is narrowed first, so the full matches after opening show
    // that they were worked out again and not just the text emptied.
    app::history_matches(history());
    history().last_deleted = DeletedEntry{entry("c"), 0};
    history().clear_armed = true;
    send(M{M::OpenHistory{}});
    EXPECT_EQ(history().search, "");
    EXPECT_EQ(history().matches, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(history().last_deleted.has_value());
    EXPECT_FALSE(history().clear_armed);
    const auto loads = sent_of<EngineCommand::LoadHistory>();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->request, app->history_generation);
    EXPECT_EQ(loads[0]->history, app->history_store);
    // loads holds pointers into the sent commands; a further command may move them, so the number
    // is copied first.
    const uint64_t load_request = loads[0]->request;  // the list of commands grows below

    send(M{M::ClearHistory{}});
    EXPECT_TRUE(history().entries.empty());
    EXPECT_TRUE(history().matches.empty());
    const auto clears = sent_of<EngineCommand::ClearHistory>();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0]->request, load_request + 1);
    EXPECT_EQ(clears[0]->memory_cache, app->translation_cache);
}

TEST_F(ScreenActions, ClearingTheCacheNeedsOne) {
    start();
    ASSERT_NE(app->translation_cache, nullptr);
    const uint64_t generation = app->cache_generation;
    send(M{M::ClearCache{}});
    // The flag shows the clearing under way; it is set as the command goes out, before any answer.
    // Without a cache it must stay false, as no answer would come to end it.
    EXPECT_TRUE(app->cache_clearing);
    const auto clears = sent_of<EngineCommand::ClearCache>();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0]->request, generation + 1);
    app->translation_cache = nullptr;
    app->cache_clearing = false;
    send(M{M::ClearCache{}});
    EXPECT_FALSE(app->cache_clearing);
    EXPECT_EQ(sent_of<EngineCommand::ClearCache>().size(), 1u);
}

// The recalled target is looked up without regard to case. If it is the second language of the
// pair, the first is chosen: FR with the pair de and fr gives de. Another known language is chosen
// itself, and an unknown code leaves the choice as it was.
TEST_F(ScreenActions, RecallPutsTheEntryBackIntoThePanesAndChoosesTheTarget) {
    start();
    auto& general = app->view_state.settings.general;
    general.target_language = "de";
    general.secondary_language = "fr";
    const std::size_t de = *main::language_row("de");
    const std::size_t ja = *main::language_row("ja");
    struct Case {
        const char* target;
        std::size_t before;
        std::size_t after;
    };
    const Case cases[] = {
        {"FR", ja, de},  // the pair mode's second language: back to its first
        {"ja", de, ja},
        {"xx-unknown", ja, ja},
    };
    for (const Case& c : cases) {
        HistoryEntry recalled = entry("r");
        recalled.target_language = c.target;
        recalled.detected_language = "en";
        recalled.provider = "OpenAI";
        recalled.translated_text = "line one\n\nline two";
        recalled.was_improvement = true;
        show_history({entry("first"), recalled});
        app->view_state.target_choice = c.before;
        app->view_state.screen = Screen::History;
        // Traces of an earlier failed and cached result, which the recall must clear, or they
        // would be shown beside the recalled text.
        app->view_state.result.notice = StatusNotice{3, "failed", ""};
        app->view_state.result_cached = true;
        send(M{M::RecallHistory{1}});
        const ViewState& view = app->view_state;
        EXPECT_EQ(view.target_choice, c.after) << c.target;
        EXPECT_EQ(view.source_text, "source r");
        EXPECT_EQ(view.result_full_text, std::optional<std::string>("line one\n\nline two"));
        // The full text keeps the blank line, while the paragraphs are split at it and do not
        // contain it.
        EXPECT_EQ(view.result_paragraphs, (std::vector<std::string>{"line one", "line two"}));
        EXPECT_EQ(view.result.job_state, JobState::Done);
        EXPECT_FALSE(view.result.notice.has_value());
        EXPECT_EQ(view.result.detected_language, std::optional<std::string>("en"));
        // The entry's own spelling is kept, FR or even the unknown code, though the chooser works
        // with rows.
        EXPECT_EQ(view.result.effective_target, std::optional<std::string>(c.target));
        EXPECT_EQ(view.result.job_model, std::optional<std::string>("OpenAI"));
        EXPECT_TRUE(view.result.result_was_improvement);
        EXPECT_FALSE(view.result_cached);
        EXPECT_EQ(view.screen, Screen::Main);
    }
    // An entry without a provider leaves the label empty.
    show_history({entry("bare")});
    send(M{M::RecallHistory{0}});
    EXPECT_FALSE(app->view_state.result.job_model.has_value());
    EXPECT_FALSE(app->view_state.result.detected_language.has_value());
}

// Opening the usage, resetting it and opening the model picker each raise the same generation, in
// that order: a load with + 1, a reset with + 2 and a load with + 3. An answer from before the
// reset thus cannot pass for the latest.
TEST_F(ScreenActions, UsageMessagesTakeTodayAndRaiseTheUsageGeneration) {
    start();
    const std::chrono::year_month_day day{std::chrono::year(2027), std::chrono::March, std::chrono::day(3)};
    // A fixed day keeps the test independent of the calendar; usage_day must come from this clock.
    app->clock_today = [day] { return day; };
    const uint64_t generation = app->usage_generation;
    send(M{M::OpenUsage{}});
    EXPECT_EQ(app->usage_day, std::optional(day));
    app->view_state.usage.reset_armed = true;
    send(M{M::ResetUsage{}});
    EXPECT_FALSE(app->view_state.usage.reset_armed);
    // The palette's "model" over a picker that still holds a query and a highlight.
    app->view_state.model_picker = {true, false, "stale query", 2, toolkit::Rect{{1, 2}, {3, 4}}};
    send(M{M::OpenModelPicker{}});
    // Compares the whole state, so a query, highlight or rectangle left from the last opening
    // would fail here.
    EXPECT_EQ(app->view_state.model_picker, (ModelPickerState{true, true, "", 0, std::nullopt}));
    const auto loads = sent_of<EngineCommand::LoadUsage>();
    const auto resets = sent_of<EngineCommand::ResetUsage>();
    ASSERT_EQ(loads.size(), 2u);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(loads[0]->request, generation + 1);
    EXPECT_EQ(resets[0]->request, generation + 2);
    EXPECT_EQ(loads[1]->request, generation + 3);
}

// Step 0 chooses the provider, step 1 takes the key, step 2 is the page for providers without a
// key and step 3 the test. Next goes 0 to 1 to 3, or 0 to 2; Back goes 3 to 1, and from 1 or 2 to
// 0. Next stays at 3 and Back at 0.
TEST_F(ScreenActions, TheAssistantsStepMachine) {
    start();
    // Without a provider Next does nothing; the first step leads by the provider's key kind.
    send(M{M::OnboardingNext{}});
    EXPECT_EQ(assistant().step, 0);
    for (std::size_t index = 0; index < catalog::PROVIDERS.size(); ++index) {
        assistant() = AssistantState{};
        send(M{M::OnboardingChoose{index}});
        send(M{M::OnboardingNext{}});
        const bool keyless = index == ollama || index == compatible;
        EXPECT_EQ(assistant().step, keyless ? 2 : 1) << index;
    }
    send(M{M::OnboardingChoose{9}});  // past the catalogue: nothing
    // The choice made last in the loop, index 8, stands.
    EXPECT_EQ(assistant().provider, std::optional<std::size_t>(compatible));

    assistant() = AssistantState{};
    send(M{M::OnboardingChoose{claude}});
    send(M{M::OnboardingNext{}});
    assistant().key = SecretString(" \t ");
    send(M{M::OnboardingNext{}});
    EXPECT_EQ(assistant().step, 1);  // a key of spaces stays on the key step
    assistant().key = SecretString(" sk-ant ");
    send(M{M::OnboardingNext{}});
    EXPECT_EQ(assistant().step, 3);
    send(M{M::OnboardingNext{}});
    EXPECT_EQ(assistant().step, 3);
    send(M{M::OnboardingBack{}});
    EXPECT_EQ(assistant().step, 1);
    send(M{M::OnboardingBack{}});
    EXPECT_EQ(assistant().step, 0);
    send(M{M::OnboardingBack{}});
    EXPECT_EQ(assistant().step, 0);
    assistant().step = 2;
    send(M{M::OnboardingBack{}});
    EXPECT_EQ(assistant().step, 0);
}

// The test message writes the assistant's key to the card, whose former text is remembered.
// Choosing another provider puts that text back, resets the card's test, empties the assistant's
// key and leaves card_key without a value, so nothing of the first provider's reaches the next
// card.
TEST_F(ScreenActions, ChoosingAnotherProviderGivesTheEarlierCardItsOwnKeyBack) {
    start();
    row(openai).key_text = SecretString("sk-earlier");
    send(M{M::OnboardingChoose{openai}});
    assistant().step = 3;
    assistant().key = SecretString("sk-typed");
    send(M{M::OnboardingTest{}});
    EXPECT_EQ(row(openai).key_text.view(), "sk-typed");
    row(openai).test = tested(Verdict::Works);
    // If this were treated as a new choice, the typed key and a finished test would be lost on a
    // second click.
    send(M{M::OnboardingChoose{openai}});  // the same again changes nothing
    EXPECT_EQ(assistant().key.view(), "sk-typed");
    EXPECT_EQ(row(openai).key_text.view(), "sk-typed");
    EXPECT_EQ(row(openai).test, tested(Verdict::Works));
    send(M{M::OnboardingChoose{gemini}});
    EXPECT_TRUE(assistant().key.empty());
    EXPECT_EQ(row(openai).key_text.view(), "sk-earlier");
    EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Untested{}});
    EXPECT_EQ(assistant().provider, std::optional<std::size_t>(gemini));
    EXPECT_FALSE(assistant().card_key.has_value());
}

// Leaving without storing the assistant's key (Later, Escape, another provider) gives the card
// the key it had before the assistant's first change, whether that was a stored key or none.
TEST_F(ScreenActions, LeavingTheAssistantPutsTheCardsEarlierKeyBack) {
    enum class Leave { Later, OtherProvider, Preferences };
    struct Case {
        const char* what;
        std::string_view earlier;  // the card's key before the assistant
        bool stored;
        Leave leave;
        bool edited_first;  // the key was edited on the key step after a first test
    };
    const Case cases[] = {
        {"Later with a stored key", "sk-earlier", true, Leave::Later, false},
        {"Later without one", "", false, Leave::Later, false},
        {"another provider chosen, with a stored key", "sk-earlier", true, Leave::OtherProvider, false},
        {"another provider chosen, without one", "", false, Leave::OtherProvider, false},
        {"the preferences opened from the tray", "sk-earlier", true, Leave::Preferences, false},
        {"Later after an edit and a second test", "sk-earlier", true, Leave::Later, true},
    };
    for (const Case& c : cases) {
        start();
        app->view_state.screen = Screen::Assistant;
        row(openai).key_text = SecretString(c.earlier);
        row(openai).has_api_key = c.stored;
        send(M{M::OnboardingChoose{openai}});
        send(M{M::OnboardingNext{}});
        assistant().key = SecretString("sk-new");
        app::reset_card_for_edit(assistant(), row(openai));  // what the page does on an edit
        send(M{M::OnboardingNext{}});
        send(M{M::OnboardingTest{}});
        // The answer has to carry the number of the running test, so it is read from the Testing
        // state rather than assumed.
        const auto* testing = std::get_if<KeyTestState::Testing>(&row(openai).test);
        ASSERT_NE(testing, nullptr) << c.what;
        deliver(AppEvent::KeyTested{outcome(Verdict::Works), "OpenAI", testing->request});
        EXPECT_EQ(row(openai).key_text.view(), "sk-new") << c.what;
        // The second test replaces sk-new on the card by sk-newer. The remembered key must remain
        // sk-earlier; if the second test remembered the card's text again, leaving would bring
        // back sk-new.
        if (c.edited_first) {
            send(M{M::OnboardingBack{}});
            assistant().key = SecretString("sk-newer");
            app::reset_card_for_edit(assistant(), row(openai));
            EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Untested{}}) << c.what;
            send(M{M::OnboardingNext{}});
            send(M{M::OnboardingTest{}});
            EXPECT_EQ(row(openai).key_text.view(), "sk-newer") << c.what;
        }
        // Three ways out that do not store the key, one of them an event and not a message of the
        // assistant.
        switch (c.leave) {
            case Leave::Later: send(M{M::OnboardingSkip{}}); break;
            case Leave::OtherProvider: send(M{M::OnboardingChoose{claude}}); break;
            case Leave::Preferences: deliver(AppEvent::OpenPreferences{}); break;
        }
        EXPECT_EQ(row(openai).key_text.view(), c.earlier) << c.what;
        EXPECT_EQ(row(openai).has_api_key, c.stored) << c.what;
        EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Untested{}}) << c.what;
        app.reset();
    }
}

TEST_F(ScreenActions, TheKeyTestRunsOnlyWhenItMay) {
    start();
    send(M{M::OnboardingChoose{openai}});
    assistant().step = 3;
    assistant().key = SecretString("  sk-typed ");
    struct Case {
        const char* what;
        KeyTestState::Value before;
        bool tests;
    };
    // A test may run again when the last state says nothing final about the key: not tested,
    // unreachable, not able to run, or only a listing. A running test and the verdicts works,
    // rejected and limited stay as they are.
    const Case cases[] = {
        {"untested", KeyTestState::Untested{}, true},
        {"unreachable", tested(Verdict::Unreachable), true},
        {"a test that could not run", KeyTestState::Listed{std::unexpected(ProbeFailure{})}, true},
        {"a listing that served as the test", KeyTestState::Listed{std::size_t{3}}, true},
        {"running", KeyTestState::Testing{4}, false},
        {"works", tested(Verdict::Works), false},
        {"rejected", tested(Verdict::KeyRejected), false},
        {"limited", tested(Verdict::Limited), false},
    };
    for (const Case& c : cases) {
        row(openai).test = c.before;
        // Emptied so that the text found on the card afterwards can only come from this message.
        row(openai).key_text.clear();
        const std::size_t sent = sent_of<EngineCommand::TestKey>().size();
        send(M{M::OnboardingTest{}});
        EXPECT_EQ(sent_of<EngineCommand::TestKey>().size(), sent + (c.tests ? 1 : 0)) << c.what;
        if (c.tests) {
            EXPECT_TRUE(std::holds_alternative<KeyTestState::Testing>(row(openai).test)) << c.what;
            // The card keeps the key as typed, spaces and all, while the request carries it
            // trimmed.
            EXPECT_EQ(row(openai).key_text.view(), "  sk-typed ") << c.what;
            EXPECT_EQ(sent_of<EngineCommand::TestKey>().back()->request->api_key.view(), "sk-typed") << c.what;
        } else {
            EXPECT_EQ(row(openai).test, c.before) << c.what;
        }
    }
    // Not while saving, not on another step, not for a provider without a key, not for a blank key.
    const std::size_t sent = sent_of<EngineCommand::TestKey>().size();
    // The state is set back to untested, so each message below is stopped by its own obstacle and
    // not by an earlier verdict.
    row(openai).test = KeyTestState::Untested{};
    assistant().saving = true;
    send(M{M::OnboardingTest{}});
    assistant().saving = false;
    assistant().step = 1;
    send(M{M::OnboardingTest{}});
    assistant().step = 3;
    assistant().key = SecretString("   ");
    send(M{M::OnboardingTest{}});
    assistant().provider = ollama;
    // The key is filled again so that the provider without a key is the only thing in the way.
    assistant().key = SecretString("x");
    send(M{M::OnboardingTest{}});
    EXPECT_EQ(sent_of<EngineCommand::TestKey>().size(), sent);
}

TEST_F(ScreenActions, FinishWithoutAKeyringThreadSaysTheKeyWasNotSaved) {
    start();  // no key store: the request cannot be handed over
    test::CapturedLog log;
    send(M{M::OnboardingChoose{openai}});
    assistant().step = 3;
    assistant().key = SecretString(" sk-typed ");
    // With a rejected key Finish stops before it tries to save, which is why no message appears
    // here although there is no key store.
    row(openai).test = tested(Verdict::KeyRejected);
    send(M{M::OnboardingFinish{}});
    EXPECT_FALSE(assistant().saving);
    EXPECT_FALSE(assistant().message.has_value());  // a rejected key is never stored

    row(openai).test = tested(Verdict::Unreachable);
    // Unreachable says nothing against the key, so it may be kept. The attempt fails at once for
    // want of a key store: saving ends, the message is set and the typed text stays with its
    // spaces, while the card already holds the trimmed key.
    send(M{M::OnboardingKeepAnyway{}});
    EXPECT_FALSE(assistant().saving);
    EXPECT_EQ(assistant().message, std::optional<std::string>("The key could not be saved."));
    EXPECT_EQ(assistant().key.view(), " sk-typed ");  // kept for another try
    EXPECT_EQ(row(openai).key_text.view(), "sk-typed");
    EXPECT_EQ(log.messages("Vellumary::app"),
              std::vector<std::string>{
                  "the first-launch assistant's key could not be saved: the keyring's thread could not start"});
}

TEST_F(ScreenActions, FinishHandsTheTrimmedKeyToTheKeyStore) {
    auto keyring = std::make_shared<test::FakeKeyring>();
    start(std::make_shared<KeyStore>(keyring));
    app->view_state.screen = Screen::Assistant;
    row(openai).key_text = SecretString("sk-earlier");
    row(openai).has_api_key = true;
    send(M{M::OnboardingChoose{openai}});
    assistant().step = 3;
    assistant().key = SecretString("   ");
    // The verdict would allow Finish, so the blank key alone stops it.
    row(openai).test = tested(Verdict::Works);
    send(M{M::OnboardingFinish{}});
    EXPECT_FALSE(assistant().saving);  // a key of spaces stores nothing
    EXPECT_FALSE(app->key_requests.has_value());

    assistant().key = SecretString("\tsk-typed  ");
    assistant().message = "earlier";
    send(M{M::OnboardingFinish{}});
    EXPECT_TRUE(assistant().saving);
    EXPECT_FALSE(assistant().message.has_value());
    send(M{M::OnboardingFinish{}});  // while saving nothing more goes
    // Once the worker has served the store, its answer closes the assistant on the key's provider.
    ASSERT_TRUE(flush_key_store_worker());
    // The worker is done after the flush, but the App takes its answer only in logic, so this
    // frame is what closes the assistant.
    headless.frame([&](toolkit::Ui&) { app->logic(headless.context()); });
    EXPECT_EQ(app->view_state.screen, Screen::Main);
    EXPECT_FALSE(assistant().saving);
    const std::lock_guard lock(keyring->mutex);
    // Asked with count first, because operator[] would insert a missing entry.
    ASSERT_EQ(keyring->entries.count("OpenAI"), 1u);
    EXPECT_EQ(keyring->entries["OpenAI"], "sk-typed");
    EXPECT_EQ(app->view_state.settings.providers.provider_id, "OpenAI");
    // The key the worker stored stays on the card, trimmed as it was stored.
    EXPECT_EQ(row(openai).key_text.view(), "sk-typed");
    EXPECT_EQ(row(openai).key_state, KeyState::Stored);
}

TEST_F(ScreenActions, ContinueMakesTheChosenKeylessProviderTheDefaultInTheSettingsFile) {
    for (const std::size_t index : {ollama, compatible}) {
        // Each provider gets a folder of its own, so the second starts without the first's default
        // in its settings file.
        test::TempDir data;
        store = SettingsStore::load(data.path() / "settings.v2.json");
        auto begin = record();
        begin.settings_bridge.emplace(SettingsBridge::start(store, store->snapshot()));
        app.emplace(headless.context(), nullptr, std::move(begin), services.make(data.path()));
        headless.settle([](toolkit::Ui&) {});
        app->view_state.screen = Screen::Assistant;
        send(M{M::OnboardingChoose{index}});
        send(M{M::OnboardingNext{}});
        ASSERT_EQ(assistant().step, 2);
        assistant().saving = true;  // blocked while a key is with the key store
        send(M{M::OnboardingContinue{}});
        EXPECT_EQ(app->view_state.screen, Screen::Assistant);
        assistant().saving = false;
        send(M{M::OnboardingContinue{}});
        const std::string id(catalog::PROVIDERS[index].id);
        EXPECT_EQ(app->view_state.settings.providers.provider_id, id);
        EXPECT_EQ(app->view_state.screen, Screen::Main);
        EXPECT_EQ(assistant().step, 0);
        // The file is read only after the bridge has shut down, since a change still on its way
        // would otherwise be missed.
        app->settings_bridge->shutdown();
        EXPECT_EQ(SettingsStore::load(data.path() / "settings.v2.json")->snapshot().default_provider, id) << id;
        app.reset();
    }
}

// Continue needs both a provider without a key and step 2. The first attempt has the step but the
// wrong provider, the second the provider but the wrong step; each leaves the screen and the
// default provider alone.
TEST_F(ScreenActions, ContinueIsOnlyForTheKeylessPageAndSkipCloses) {
    start();
    const std::string before = app->view_state.settings.providers.provider_id;
    app->view_state.screen = Screen::Assistant;
    send(M{M::OnboardingChoose{openai}});
    assistant().step = 2;
    send(M{M::OnboardingContinue{}});
    EXPECT_EQ(app->view_state.screen, Screen::Assistant);
    assistant().provider = ollama;
    assistant().step = 3;
    send(M{M::OnboardingContinue{}});
    EXPECT_EQ(app->view_state.screen, Screen::Assistant);
    EXPECT_EQ(app->view_state.settings.providers.provider_id, before);
    send(M{M::OnboardingSkip{}});
    EXPECT_EQ(app->view_state.screen, Screen::Main);
}

}  // namespace
}  // namespace vellumary
