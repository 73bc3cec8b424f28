// When the first-launch assistant opens by itself and what closing it gives back to the cards.
#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace vellumary {
namespace {

// Both numbers are positions in the list of provider rows, which row() takes as its argument. They
// have to follow the order of that list, or the tests would fill one card and check another.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;

using OnboardingTest = test::AppFixture;

TEST_F(OnboardingTest, TheAssistantIsDueOnlyForAUserWithoutKeyOrLocalModel) {
    build();
    struct Case {
        uint8_t probe;
        bool offered;
        const char* provider;
        std::optional<std::string> ollama_model;
        bool due;
    };
    // The first three cases are due: the probe answered 0, nothing was offered yet, the provider
    // is not Ollama and its model is missing or blank, where " \t" counts as blank. Each later
    // case breaks just one of these conditions. A probe without an answer is not read as "no key",
    // so the assistant stays closed.
    const Case cases[] = {
        {0, false, "OpenAI", std::nullopt, true},
        {0, false, "OpenAI", " \t", true},
        {0, false, "Claude", "", true},
        {App::no_probe_answer, false, "OpenAI", std::nullopt, false},
        {1, false, "OpenAI", std::nullopt, false},
        {2, false, "OpenAI", std::nullopt, false},
        {0, true, "OpenAI", std::nullopt, false},
        {0, false, "Ollama", std::nullopt, false},
        {0, false, "OpenAI", "llama3.2:3b", false},
    };
    for (const Case& c : cases) {
        app->key_probe_result = c.probe;
        app->assistant_offered = c.offered;
        app->view_state.settings.providers.provider_id = c.provider;
        row(ollama).model = c.ollama_model;
        EXPECT_EQ(app->onboarding_due(), c.due)
            << int(c.probe) << " " << c.offered << " " << c.provider << " " << c.ollama_model.value_or("none");
    }
}

TEST_F(OnboardingTest, ClosingGivesTheCardBackTheKeyItHadBeforeTheAssistant) {
    build();
    headless.settle([](toolkit::Ui&) {});
    struct Case {
        const char* what;
        std::optional<HeldCardKey> held;
        bool saving;
        std::string_view card_after;
        bool edited_after;
    };
    // An absent held key and an empty one differ. With std::nullopt the card keeps "sk-tested",
    // while HeldCardKey{} puts an empty key back. In the last case a save is running, so the held
    // "sk-stored" is not put back and the card keeps the key being saved.
    const Case cases[] = {
        {"the card was never changed", std::nullopt, false, "sk-tested", false},
        {"a stored key held", HeldCardKey{SecretString("sk-stored"), false}, false, "sk-stored", false},
        {"an empty card held", HeldCardKey{}, false, "", false},
        {"a key being typed on the card", HeldCardKey{SecretString("sk-edit"), true}, false, "sk-edit", true},
        {"the key is on its way to the key store", HeldCardKey{SecretString("sk-stored"), false}, true, "sk-tested",
         false},
    };
    for (const Case& c : cases) {
        // Whether a key is stored must not change the outcome, so each case runs with both values.
        for (const bool stored : {false, true}) {
            row(openai).key_text = SecretString("sk-tested");
            row(openai).key_edited = false;
            row(openai).has_api_key = stored;
            // A key test still running on the card ends as Untested in each case, even where the
            // key itself stays.
            row(openai).test = KeyTestState::Testing{3};
            AssistantState& assistant = app->view_state.assistant;
            assistant.step = 3;
            assistant.provider = openai;
            assistant.key = SecretString("sk-tested");
            assistant.message = "not stored";
            assistant.saving = c.saving;
            assistant.card_key = c.held;
            app->view_state.screen = Screen::Assistant;
            const auto out = headless.frame([&](toolkit::Ui&) { app->close_onboarding(headless.context()); });

            EXPECT_EQ(row(openai).key_text.view(), c.card_after) << c.what << stored;
            EXPECT_EQ(row(openai).key_edited, c.edited_after) << c.what;
            EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Untested{}}) << c.what;
            EXPECT_EQ(assistant, AssistantState{}) << c.what;
            EXPECT_EQ(app->view_state.screen, Screen::Main);
            // A delay of 0.0 asks for the next frame at once, so the main screen appears without
            // waiting for input.
            EXPECT_EQ(out.repaint_after, std::optional<double>(0.0));
        }
    }
}

TEST_F(OnboardingTest, ClosingWithoutAChosenProviderTouchesNoCard) {
    build();
    // No provider and an index past the rows, 99, must behave alike: the screen still changes, but
    // the typed key and the running test 3 stay as they were.
    for (std::optional<std::size_t> chosen : {std::optional<std::size_t>(), std::optional<std::size_t>(99)}) {
        row(openai).key_text = SecretString("sk-typed");
        row(openai).test = KeyTestState::Testing{3};
        app->view_state.assistant.provider = chosen;
        app->view_state.screen = Screen::Assistant;
        headless.frame([&](toolkit::Ui&) { app->close_onboarding(headless.context()); });
        EXPECT_EQ(row(openai).key_text.view(), "sk-typed");
        EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Testing{3}});
        EXPECT_EQ(app->view_state.screen, Screen::Main);
    }
}

}  // namespace
}  // namespace vellumary
