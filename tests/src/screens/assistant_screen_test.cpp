// The first-launch assistant's frame: the step indicator, which bar buttons show and are enabled,
// the narrow bar below 620 px, and the bar's and Escape's messages.
#include "src/screens/assistant_screen.h"

#include <gtest/gtest.h>

#include <deque>

#include "pane_fixture.h"

namespace vellumary {
namespace {

using assistant_screen::BarButton;
using assistant_screen::StepIndicator;
using onboarding_view::AssistantButton;
using Verdict = KeyTestOutcome::Verdict;

KeyTestOutcome outcome(Verdict kind) {
    KeyTestOutcome result;
    result.kind = kind;
    result.model = "m";
    return result;
}

// Positions in the provider list, used both for the state's provider and for row(). The last two
// stand for providers whose path has the keyless page.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;
constexpr std::size_t compatible = 8;

// Builds a state directly at a given step, without walking through the steps before it. The
// defaults mean no key typed and no save under way.
AssistantState state(uint8_t step, std::optional<std::size_t> provider, std::string key = "", bool saving = false) {
    AssistantState s;
    s.step = step;
    s.provider = provider;
    s.key = SecretString(key);
    s.saving = saving;
    return s;
}

// The step in the state counts from 0 and is not the number shown. With a key provider, or none
// chosen yet, the total is 3, and steps 1 and 2 both show as 2. Ollama and the compatible provider
// skip the key steps: their total is 2, and step 2 shows as the second.
TEST(AssistantIndicator, ShownStepAndTotalByStepAndProvider) {
    struct Case {
        uint8_t step;
        std::optional<std::size_t> provider;
        StepIndicator shown;
    };
    const Case cases[] = {
        {0, std::nullopt, {1, 3}}, {1, std::nullopt, {2, 3}}, {0, ollama, {1, 2}},     {2, ollama, {2, 2}},
        {0, compatible, {1, 2}},   {1, openai, {2, 3}},       {2, openai, {2, 3}},     {3, openai, {3, 3}},
        {3, 1, {3, 3}},            {3, 2, {3, 3}},            {3, std::nullopt, {3, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assistant_screen::step_indicator(state(c.step, c.provider)), c.shown)
            << int(c.step) << " " << c.provider.value_or(99);
    }
    i18n::set_language("en");
    EXPECT_EQ(assistant_screen::indicator_text(state(0, ollama)), "Step 1 of 2");
    // In a right-to-left language the text stays in its logical order.
    i18n::set_language("ar");
    EXPECT_EQ(assistant_screen::indicator_text(state(3, openai)), "الخطوة 3 من 3");
    // The language is set for the whole process, so it goes back to English for the tests after
    // this one, which find buttons by their English labels.
    i18n::set_language("en");
}

TEST(AssistantBar, WhichButtonsShowAndWhichAreEnabled) {
    // The cases keep pointers to these rows. A deque leaves its elements in place when it grows at
    // the end, whereas a vector could move them and leave the earlier pointers dangling.
    std::deque<ProviderRow> rows;  // one per case, at a stable address
    const auto with = [&rows](KeyTestState::Value test) {
        rows.emplace_back().test = std::move(test);
        return &rows.back();
    };
    const auto tested = [](Verdict kind) { return KeyTestState::Tested{outcome(kind)}; };
    using B = AssistantButton;
    struct Case {
        const char* what;
        AssistantState assistant;
        const ProviderRow* row;
        // Listed from the right edge inwards: the main button first, Back last.
        std::vector<BarButton> buttons;
    };
    // A key of white space counts as no key. Finish needs the verdict Works; KeepAnyway is offered
    // when the test could not settle the matter, as with Unreachable or Failed, but not for a
    // rejected key. While saving, KeepAnyway disappears and the remaining buttons stay visible but
    // disabled. Without a row for the provider there is no Finish at all, only Back.
    const std::vector<Case> cases = {
        {"no provider yet", state(0, std::nullopt), nullptr, {{B::Next, false}}},
        {"a provider chosen", state(0, openai), nullptr, {{B::Next, true}}},
        {"a key of spaces", state(1, openai, " \t "), nullptr, {{B::Next, false}, {B::Back, true}}},
        {"a key", state(1, openai, " sk "), nullptr, {{B::Next, true}, {B::Back, true}}},
        {"the keyless page", state(2, ollama), nullptr, {{B::Continue, true}, {B::Back, true}}},
        {"untested", state(3, openai, "sk"), with(KeyTestState::Untested{}), {{B::Finish, false}, {B::Back, true}}},
        {"testing", state(3, openai, "sk"), with(KeyTestState::Testing{1}), {{B::Finish, false}, {B::Back, true}}},
        {"works", state(3, openai, "sk"), with(tested(Verdict::Works)), {{B::Finish, true}, {B::Back, true}}},
        {"rejected", state(3, openai, "sk"), with(tested(Verdict::KeyRejected)), {{B::Finish, false}, {B::Back, true}}},
        {"unreachable", state(3, openai, "sk"), with(tested(Verdict::Unreachable)),
         {{B::Finish, false}, {B::KeepAnyway, true}, {B::Back, true}}},
        {"failed", state(3, openai, "sk"), with(tested(Verdict::Failed)),
         {{B::Finish, false}, {B::KeepAnyway, true}, {B::Back, true}}},
        {"no row for the provider", state(3, openai, "sk"), nullptr, {{B::Back, true}}},
        {"saving after a failure", state(3, openai, "sk", true), with(tested(Verdict::Limited)),
         {{B::Finish, false}, {B::Back, false}}},
        {"saving on the first step", state(0, openai, "", true), nullptr, {{B::Next, false}}},
        {"saving on the keyless page", state(2, ollama, "", true), nullptr, {{B::Continue, false}, {B::Back, false}}},
    };
    for (const Case& c : cases) EXPECT_EQ(assistant_screen::right_group(c.assistant, c.row), c.buttons) << c.what;
}

// Draws the whole assistant screen in a headless frame. Tests put a state into assistant(), let
// the layout settle, then find buttons by label and read what the last pass queued.
class AssistantScreen : public test::PaneFixture {
protected:
    void SetUp() override {
        rect = {{0, 0}, {800, 600}};
        test::PaneFixture::SetUp();
        // The result replaces the queue instead of being added to it, so a test sees the messages
        // of a single pass and need not clear them between clicks.
        pane = [](App& app, std::vector<UiMessage>& queued, toolkit::Ui& area) { queued = assistant_screen::show(area, app); };
        app->view_state.screen = Screen::Assistant;
    }
    AssistantState& assistant() { return app->view_state.assistant; }
};

// Tries both sides of the limit, 620 px of content on one line and 619 px stacked.
TEST_F(AssistantScreen, TheGroupsShareALineFrom620PxAndStackBelow) {
    assistant() = state(1, openai, "sk");
    for (const float content : {620.0f, 619.0f}) {
        // The screen keeps a margin of 20 px on every side, so the area is 40 px wider than its
        // content. It also explains the 480 below, which is 500 - 20, and the right edge at
        // content + 20.
        rect = {{0, 0}, {content + 40, 500}};
        settle();
        const auto* later = record("Later");
        const auto* next = record("Next");
        ASSERT_NE(later, nullptr);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(later->rect.max.y, 480);
        if (content >= 620) {
            EXPECT_EQ(next->rect.min.y, later->rect.min.y);
        } else {
            // The 62 px are the 20 px margin, the 34 px height of the lower line and the 8 px gap,
            // which puts the bottom of Next at 438.
            EXPECT_EQ(next->rect.max.y, 500 - 62);  // 8 px above the lower line
        }
        EXPECT_EQ(next->rect.max.x, content + 20);
        // Back stands left of Next, 8 px apart.
        EXPECT_EQ(record("Back")->rect.max.x, next->rect.min.x - 8);
    }
}

TEST_F(AssistantScreen, TheBarQueuesItsMessages) {
    assistant() = state(0, openai);
    // A new state shows other buttons, so the frames have to run before click can find them by
    // label.
    settle();
    click("Next");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingNext{}}});
    click("Later");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingSkip{}}});
    assistant() = state(2, compatible);
    settle();
    click("Continue");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingContinue{}}});
    click("Back");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingBack{}}});
    assistant() = state(3, openai, "sk");
    // The Keep button exists only after a test that ended without a clear answer, so the row needs
    // such an outcome first.
    row(openai).test = KeyTestState::Tested{outcome(Verdict::Unreachable)};
    settle();
    click("Keep this key anyway");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingKeepAnyway{}}});
    // Escape does the same as Later: it skips the assistant.
    frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, true, false}});
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OnboardingSkip{}}});
}

TEST_F(AssistantScreen, WhileSavingNothingOfTheBarWorksAndEscapeIsIgnored) {
    assistant() = state(3, openai, "sk", true);
    // With this verdict Finish would be enabled, so only the save under way can be what disables
    // it.
    row(openai).test = KeyTestState::Tested{outcome(Verdict::Works)};
    settle();
    for (const char* label : {"Later", "Finish", "Back"}) {
        const auto* button = record(label);
        ASSERT_NE(button, nullptr) << label;
        EXPECT_FALSE(button->enabled) << label;
        // The click goes to a button that is drawn but disabled, which must queue nothing.
        click(label);
        EXPECT_TRUE(messages.empty()) << label;
    }
    // Escape is not taken: it stays in the frame's input for whatever comes after the screen.
    std::size_t escapes_left = 0;
    // Takes the place of the fixture's pane and asks for Escape right after the screen is drawn,
    // as a later reader of the input would. The count is 1 if the screen left the key alone and 0
    // if it took it.
    pane = [&escapes_left](App& app, std::vector<UiMessage>& queued, toolkit::Ui& area) {
        queued = assistant_screen::show(area, app);
        escapes_left = area.ctx().input().consume_key(toolkit::Key::Escape, {}, true);
    };
    frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, true, false}});
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(escapes_left, 1u);
}

}  // namespace
}  // namespace vellumary
