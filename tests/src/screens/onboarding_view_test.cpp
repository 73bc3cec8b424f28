// The first-launch assistant's pages inside its frame: the provider rows, what each step shows,
// the key field and what an edit resets, the Test rule and the bar by the test's outcome, the
// result texts, the hot-key hint and the red message under the card.
#include "src/screens/onboarding_view.h"

#include <gtest/gtest.h>

#include "pane_fixture.h"
#include "src/screens/assistant_screen.h"

namespace vellumary {
namespace {

using toolkit::AccessRole;
using Verdict = KeyTestOutcome::Verdict;

// Positions in the provider list, in the order in which the first test expects its rows; 1 and 2
// are Claude and Gemini. They index row(), are assigned to the assistant's provider, and come back
// inside the messages.
constexpr std::size_t openai = 0;
constexpr std::size_t grok = 3;
constexpr std::size_t ollama = 4;

// The model name is filled in for every verdict because the model-not-found text quotes it. The
// answer and the HTTP status keep their defaults, so a test that needs them sets them on the
// returned value.
KeyTestOutcome outcome(Verdict kind) {
    KeyTestOutcome result;
    result.kind = kind;
    result.model = "gpt-x";
    return result;
}

KeyTestState::Value tested(Verdict kind) { return KeyTestState::Tested{outcome(kind)}; }

// Draws the whole assistant screen, but judges it by the access records that a frame leaves behind
// and by the messages the screen returns. Tests write straight into the view state and then
// settle, so no step has to be reached by clicking through the ones before it.
class AssistantPage : public test::PaneFixture {
protected:
    void SetUp() override {
        // The tests' arithmetic rests on this size: a row ends at 800 - 20 - 19 = 761, for
        // example. Another width or origin would break the position checks.
        rect = {{0, 0}, {800, 600}};
        test::PaneFixture::SetUp();
        // The assignment replaces the messages of an earlier call instead of adding to them, so
        // the tests can compare against a list of exactly one message.
        pane = [](App& app, std::vector<UiMessage>& queued, toolkit::Ui& area) { queued = assistant_screen::show(area, app); };
        view().screen = Screen::Assistant;
    }
    AssistantState& assistant() { return view().assistant; }
    // Leaving out the key clears the one typed before. The saving flag, the message and the rows'
    // test states are not touched and carry over from one call to the next; since this call
    // settles, they have to be set before it to show in its frames.
    void at(AssistantStep step, std::optional<std::size_t> provider, std::string key = "") {
        assistant().step = static_cast<uint8_t>(step);
        assistant().provider = provider;
        assistant().key = SecretString(key);
        settle();
    }
    // Returns pointers into the context's own records, not copies. Fetch them again after new
    // frames, as the tests do after at().
    [[nodiscard]] std::vector<const toolkit::AccessRecord*> of(AccessRole role) {
        std::vector<const toolkit::AccessRecord*> out;
        for (const auto& r : headless.context().access().records()) {
            if (r.role == role) out.push_back(&r);
        }
        return out;
    }
    [[nodiscard]] bool shows(std::string_view text) { return record(text) != nullptr; }
    // False both for a disabled control and for a label that is not on the page, so a check for
    // false says little unless the label is known to be there.
    [[nodiscard]] bool enabled(std::string_view label) { return record(label) != nullptr && record(label)->enabled; }
};

TEST_F(AssistantPage, TheFirstStepOffersTheProvidersWithADefaultModel) {
    at(AssistantStep::Provider, std::nullopt);
    EXPECT_TRUE(shows("Choose the AI provider you want to translate with. You can change it later in Preferences."));
    // Compared by position, so this also pins the order on which the openai, grok and ollama
    // constants depend.
    const std::vector<std::string> expected = {
        "OpenAI (ChatGPT), with an API key", "Claude (Anthropic), with an API key", "Gemini (Google), with an API key",
        "Grok (xAI), with an API key",       "Ollama, free, on your computer, no API key",
    };
    auto rows = of(AccessRole::ListItem);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->label, expected[i]);
        // The expected value is a present false, not an empty optional: a row reports that it can
        // be selected even while no provider is chosen.
        EXPECT_EQ(rows[i]->selected, std::optional<bool>(false)) << i;
        // The full width of the card's content: 20 in from the page area, then 19 inside the card.
        EXPECT_EQ(rows[i]->rect.min.x, 20 + 19) << i;
        EXPECT_EQ(rows[i]->rect.max.x, 800 - 20 - 19) << i;
        // One line of label against the 20 px marker, and 2 more.
        EXPECT_GE(rows[i]->rect.height(), 22) << i;
        // Strictly greater, so rows that merely touch fail as well; there has to be a gap.
        if (i > 0) {
            EXPECT_GT(rows[i]->rect.min.y, rows[i - 1]->rect.max.y) << i;
        }
    }

    at(AssistantStep::Provider, grok);
    rows = of(AccessRole::ListItem);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->selected, std::optional<bool>(i == grok)) << i;
    // A click anywhere on the row, even far right of its label, chooses it.
    click({rows[ollama]->rect.max.x - 4, rows[ollama]->rect.center().y});
    // The page itself only reports the choice, with the row's index as payload.
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingChoose{ollama}}});
}

TEST_F(AssistantPage, WhatEachStepShows) {
    struct Case {
        const char* what;
        AssistantStep step;
        std::size_t provider;
        std::vector<std::string> texts;
        std::vector<std::string> absent;
    };
    // The absent texts keep neighbouring steps apart: the key step has no Test button, the test
    // step has no key-page button, and the keyless page has no key heading. Ollama on the key step
    // shows that the key-page button depends on the provider and not on the step alone.
    const std::vector<Case> cases = {
        {"the key step", AssistantStep::Key, openai,
         {"Your OpenAI API key", "You create the key on the OpenAI website, then paste it here. It stays on this computer.",
          "Get your OpenAI key"},
         {"Test the key"}},
        {"the key step of a provider without a key page", AssistantStep::Key, ollama,
         {"Your Ollama API key"},
         {"Get your Ollama key"}},
        {"the keyless page", AssistantStep::Keyless, ollama,
         {"Ollama", "Ollama runs on your computer and needs no API key. Vellumary will offer to install it and to "
                    "download a model."},
         {"Your Ollama API key"}},
        {"the test step", AssistantStep::KeyTest, grok, {"Your Grok API key", "Test the key"}, {"Get your Grok key"}},
    };
    for (const Case& c : cases) {
        at(c.step, c.provider, "sk");
        for (const auto& text : c.texts) EXPECT_TRUE(shows(text)) << c.what << ": " << text;
        for (const auto& text : c.absent) EXPECT_FALSE(shows(text)) << c.what << ": " << text;
        EXPECT_TRUE(of(AccessRole::ListItem).empty()) << c.what;
    }
    // No key is passed here, so the key-page button is shown to work while the field is still
    // empty.
    at(AssistantStep::Key, openai);
    click("Get your OpenAI key");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingOpenKeyPage{openai}}});
}

TEST_F(AssistantPage, TheKeyFieldIsMaskedAndAnEditResetsTheCard) {
    // The row starts with a stored key and a passed test, so that the edit below has something to
    // reset. The assistant's own key starts empty, which is why the field does too.
    row(openai).key_text = SecretString("sk-stored");
    row(openai).test = tested(Verdict::Works);
    at(AssistantStep::Key, openai);
    const auto fields = of(AccessRole::PasswordInput);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0]->label, "Your OpenAI API key");
    EXPECT_TRUE(fields[0]->value.empty());
    EXPECT_TRUE(of(AccessRole::TextInput).empty());
    // The field stands 10 below the key-page button, and spans the card's content; its record is
    // the edit inside the field's 10 px insets.
    EXPECT_GE(fields[0]->rect.min.y, record("Get your OpenAI key")->rect.max.y + 10);
    // 800 less 20 of page on both sides, 19 of card on both sides and 10 of field inset on both
    // sides leaves 702.
    EXPECT_EQ(fields[0]->rect.width(), 800 - 40 - 38 - 2 * 10);

    // The click gives the field the keyboard; the text event that follows carries no position of
    // its own.
    click(fields[0]->rect.center());
    frame({toolkit::TextEvent{"sk-new"}});
    EXPECT_EQ(assistant().key.view(), "sk-new");
    // The first edit moves the stored key out of the row into card_key and drops the old verdict,
    // which was about another key than the one now typed.
    EXPECT_TRUE(row(openai).key_text.empty());
    EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Untested{}});
    ASSERT_TRUE(assistant().card_key.has_value());
    EXPECT_EQ(assistant().card_key->text.view(), "sk-stored");
    EXPECT_TRUE(of(AccessRole::PasswordInput)[0]->value.empty());  // masked, never exposed
    // By now the row's key is empty. Had the second edit taken the row's key again, card_key would
    // be overwritten with nothing and "sk-stored" would be lost.
    frame({toolkit::TextEvent{"2"}});
    EXPECT_EQ(assistant().key.view(), "sk-new2");
    EXPECT_EQ(assistant().card_key->text.view(), "sk-stored");  // the card's own key, held once
}

TEST_F(AssistantPage, TheTestRuleAndTheBarByTheTestsOutcome) {
    struct Case {
        const char* what;
        KeyTestState::Value test;
        bool can_test;
        bool can_finish;
        bool keep_offered;
        std::string key = "sk";
        bool saving = false;
    };
    // Of the finished verdicts, only Unreachable leaves Test usable, and only Works enables
    // Finish. Keeping the key is offered after each failure except a rejected key. The last two
    // rows take permission away: blanks alone do not count as a key, and saving overrides an
    // Unreachable that would otherwise allow both a new test and keeping the key.
    const std::vector<Case> cases = {
        {"untested", KeyTestState::Untested{}, true, false, false},
        {"testing", KeyTestState::Testing{7}, false, false, false},
        {"works", tested(Verdict::Works), false, true, false},
        {"key rejected", tested(Verdict::KeyRejected), false, false, false},
        {"access denied", tested(Verdict::AccessDenied), false, false, true},
        {"unreachable", tested(Verdict::Unreachable), true, false, true},
        {"limited", tested(Verdict::Limited), false, false, true},
        {"model not found", tested(Verdict::ModelNotFound), false, false, true},
        {"failed", tested(Verdict::Failed), false, false, true},
        {"a listing served as the test", KeyTestState::Listed{std::size_t{2}}, true, false, false},
        {"a blank key", KeyTestState::Untested{}, false, false, false, " \t "},
        {"saving", tested(Verdict::Unreachable), false, false, false, "sk", true},
    };
    for (const Case& c : cases) {
        // Each case writes the test state, the saving flag and the key, so nothing is left over
        // from the case before.
        row(openai).test = c.test;
        assistant().saving = c.saving;
        at(AssistantStep::KeyTest, openai, c.key);
        // Checked first because enabled() would also answer false for a missing button.
        ASSERT_NE(record("Test the key"), nullptr) << c.what;
        EXPECT_EQ(enabled("Test the key"), c.can_test) << c.what;
        EXPECT_EQ(enabled("Finish"), c.can_finish) << c.what;
        EXPECT_EQ(shows("Keep this key anyway"), c.keep_offered) << c.what;
        EXPECT_EQ(shows("Testing…"), std::holds_alternative<KeyTestState::Testing>(c.test)) << c.what;
    }
    row(openai).test = tested(Verdict::Unreachable);
    // The last case of the table left saving on, which would disable the button clicked below.
    assistant().saving = false;
    at(AssistantStep::KeyTest, openai, "sk");
    click("Test the key");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingTest{}}});
}

TEST(AssistantTexts, TheResultOfEachOutcome) {
    i18n::set_language("en");
    struct Case {
        KeyTestOutcome outcome;
        std::string text;
    };
    KeyTestOutcome works = outcome(Verdict::Works);
    works.answer = "Bonjour";
    // A failed test has two texts: status_present picks the one that quotes the HTTP status, and
    // without it the plain sentence at the end of the table is used.
    KeyTestOutcome with_status = outcome(Verdict::Failed);
    with_status.status_present = true;
    with_status.status = 503;
    const Case cases[] = {
        {works, "It works. Translation received: Bonjour"},
        {outcome(Verdict::Works), "It works. Translation received: "},
        {outcome(Verdict::KeyRejected), "Claude refuses this key. Check that you copied it in full."},
        {outcome(Verdict::AccessDenied),
         "Claude recognizes this key, but it has no access to this model or service. Check the key's rights in your "
         "Claude account, or choose another model."},
        {outcome(Verdict::Unreachable), "Could not reach Claude. Check your Internet connection."},
        {outcome(Verdict::Limited), "Your Claude account has no credit left or has reached its limit."},
        {outcome(Verdict::ModelNotFound), "The model gpt-x is not available for this Claude account."},
        {with_status, "Claude could not translate this text (HTTP 503). Try again, or choose another model."},
        {outcome(Verdict::Failed), "The Claude key test failed."},
    };
    for (const Case& c : cases) EXPECT_EQ(onboarding_view::result_text(c.outcome, "Claude"), c.text);
}

TEST(AssistantTexts, TheHotkeyHintOnlyForAChordThatParses) {
    i18n::set_language("en");
    EXPECT_EQ(onboarding_view::hotkey_hint("F9"), std::optional<std::string>("Select text anywhere, then press F9."));
    EXPECT_EQ(onboarding_view::hotkey_hint("Ctrl+Alt+T"),
              std::optional<std::string>("Select text anywhere, then press Ctrl+Alt+T."));
    // Shown as the user reads it, not as the settings keep it.
    EXPECT_EQ(onboarding_view::hotkey_hint("Ctrl+Super+K"),
              std::optional<std::string>("Select text anywhere, then press Ctrl+Win+K."));
    // No key at all, a modifier without its key, a function key that is not accepted and an
    // unknown modifier: each gives no hint instead of one that quotes the bad text.
    for (const char* broken : {"", "Ctrl+", "F99", "Hyper+Q"}) {
        EXPECT_EQ(onboarding_view::hotkey_hint(broken), std::nullopt) << broken;
    }
}

TEST_F(AssistantPage, AWorkingTestShowsItsTranslationAndTheHint) {
    KeyTestOutcome works = outcome(Verdict::Works);
    works.answer = "Bonjour";
    row(openai).test = KeyTestState::Tested{works};
    view().settings.general.hotkey = "F9";
    at(AssistantStep::KeyTest, openai, "sk");
    ASSERT_TRUE(shows("It works. Translation received: Bonjour"));
    ASSERT_TRUE(shows("Select text anywhere, then press F9."));
    EXPECT_GT(record("Select text anywhere, then press F9.")->rect.min.y,
              record("It works. Translation received: Bonjour")->rect.max.y);
    // The hot key is read from the settings as the page is drawn, so changing it between frames is
    // enough. The hint goes, while the result above it stays.
    view().settings.general.hotkey = "not a chord";
    settle();
    EXPECT_TRUE(shows("It works. Translation received: Bonjour"));
    EXPECT_FALSE(shows("Select text anywhere, then press F9."));
    row(openai).test = tested(Verdict::Unreachable);
    // The valid chord is put back so that the verdict alone can be what hides the hint.
    view().settings.general.hotkey = "F9";
    settle();
    EXPECT_FALSE(shows("Select text anywhere, then press F9."));
}

TEST_F(AssistantPage, TheMessageStandsTenBelowTheCardInItsOwnRed) {
    EXPECT_EQ(onboarding_view::message_colour(widgets::PEARL), toolkit::Rgba::opaque(0x701a1a));
    EXPECT_EQ(onboarding_view::message_colour(widgets::GRAPHITE), toolkit::Rgba::opaque(0xf87171));
    // An untested key has no result text under the button, which keeps the Test button the lowest
    // row for the measurement below.
    row(openai).test = KeyTestState::Untested{};
    at(AssistantStep::KeyTest, openai, "sk");
    EXPECT_FALSE(shows("The key could not be saved."));
    assistant().message = "The key could not be saved.";
    settle();
    const auto* message = record("The key could not be saved.");
    ASSERT_NE(message, nullptr);
    // The Test button is the card's last row: 19 of inset below it, then 10.
    EXPECT_EQ(message->rect.min.y, record("Test the key")->rect.max.y + 19 + 10);
    // 20 is the page's inset, not the 20 + 19 of the card's content: the message lies outside the
    // card and lines up with its edge.
    EXPECT_EQ(message->rect.min.x, 20);
}

}  // namespace
}  // namespace vellumary
