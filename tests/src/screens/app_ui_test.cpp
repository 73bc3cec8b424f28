// The App's drawing pass and what follows it in the frame: the close request, the start for the
// tray, the first-frame exit, the local-server check, the selection that clears the typing hold,
// the update mark and the warm-up.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/app_fixture.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t openai = 0;

class AppUiTest : public test::AppFixture {
protected:
    toolkit::FrameOutput frame() {
        return headless.frame([this](toolkit::Ui& ui) { app->update(ui.ctx()); });
    }
    void settle() {
        for (int i = 0; i < 4; ++i) (void)frame();
    }
    static bool has(const toolkit::FrameOutput& out, toolkit::ViewportCommand command) {
        return std::find(out.commands.begin(), out.commands.end(), command) != out.commands.end();
    }
    std::size_t ollama_checks() const { return sent_of<EngineCommand::CheckOllama>().size(); }
};

TEST_F(AppUiTest, TheCloseButtonHidesToTheTrayWhileOneExists) {
    build();
    app->tray_unavailable->store(false);
    settle();
    headless.request_close();
    const auto out = frame();
    EXPECT_TRUE(has(out, toolkit::ViewportCommand::Hide));
    EXPECT_FALSE(out.close);
    EXPECT_FALSE(app->quit_requested);
    EXPECT_FALSE(app->window_shown->load());
}

TEST_F(AppUiTest, WithoutATrayOrWithTheQuitFlagTheCloseGoesThrough) {
    build();  // the fixture's tray never starts
    settle();
    headless.request_close();
    auto out = frame();
    EXPECT_TRUE(out.close);
    EXPECT_TRUE(app->quit_requested);

    // After a quit from the tray the close that follows is let through too.
    app.reset();
    build();
    app->tray_unavailable->store(false);
    settle();
    app->quit_requested = true;
    headless.request_close();
    out = frame();
    EXPECT_TRUE(out.close);
    EXPECT_FALSE(has(out, toolkit::ViewportCommand::Hide));

    // Closing to the tray switched off: the close goes through although a tray exists.
    app.reset();
    build();
    app->tray_unavailable->store(false);
    app->close_to_tray = false;
    settle();
    headless.request_close();
    EXPECT_TRUE(frame().close);
}

TEST_F(AppUiTest, TheFirstFrameRunClosesAfterOneFrameWithoutHiding) {
    build(false, true);
    app->tray_unavailable->store(false);
    const auto out = frame();
    EXPECT_TRUE(app->first_frame_done);
    EXPECT_TRUE(app->quit_requested);
    EXPECT_TRUE(has(out, toolkit::ViewportCommand::Close));
    EXPECT_FALSE(has(out, toolkit::ViewportCommand::Hide));
    EXPECT_TRUE(out.close);
}

TEST_F(AppUiTest, AStartForTheTrayWithoutATrayStaysShown) {
    build(true);  // no tray: the start shows the window instead
    const auto first = frame();
    EXPECT_TRUE(has(first, toolkit::ViewportCommand::Show));
    EXPECT_FALSE(has(first, toolkit::ViewportCommand::Hide));
    EXPECT_TRUE(app->window_shown->load());
}

TEST_F(AppUiTest, AStartForTheTrayHidesOnTheFirstPassAndWarmsUpOnlyWhenShown) {
    build(true);
    (void)queue->drain();  // the fixture has no tray; here one is taken to exist
    app->tray_unavailable->store(false);
    app->view_state.settings.general.preconnect = true;
    const auto first = frame();
    EXPECT_TRUE(has(first, toolkit::ViewportCommand::Hide));
    EXPECT_FALSE(app->started_minimized);
    EXPECT_FALSE(app->warmed_while_shown);
    EXPECT_FALSE(has(frame(), toolkit::ViewportCommand::Hide));  // consumed once
    headless.frame([this](toolkit::Ui& ui) { app->show_window(ui.ctx()); });
    (void)frame();
    EXPECT_TRUE(app->warmed_while_shown);
    toolkit::WindowState minimized;
    minimized.minimized = true;
    headless.set_window_state(minimized);
    (void)frame();
    EXPECT_FALSE(app->warmed_while_shown);  // minimized counts as not shown
}

TEST_F(AppUiTest, TheLocalServerIsCheckedOncePerChoice) {
    build();
    settle();
    const std::size_t before = ollama_checks();
    auto& providers = app->view_state.settings.providers;
    providers.provider_id = "Ollama";
    (void)frame();
    EXPECT_EQ(ollama_checks(), before + 1);
    (void)frame();
    (void)frame();
    EXPECT_EQ(ollama_checks(), before + 1);  // the check has started: no second one
    providers.provider_id = "ollama";  // case matters
    (void)frame();
    EXPECT_EQ(ollama_checks(), before + 1);
    providers.provider_id = "OpenAI";
    (void)frame();
    providers.provider_id = "Ollama";
    (void)frame();
    EXPECT_EQ(ollama_checks(), before + 2);
    // A state back at NotChecked asks again while the choice stays.
    providers.ollama_check.value = OllamaCheckState::NotChecked{};
    (void)frame();
    EXPECT_EQ(ollama_checks(), before + 3);
}

TEST_F(AppUiTest, AModelOnlyChangeClearsTheHoldButKeepsTheCachedMark) {
    build();
    settle();
    app->auto_translate_hold = true;
    app->view_state.result_cached = true;
    row(openai).model = "gpt-other";
    (void)frame();
    EXPECT_FALSE(app->auto_translate_hold);
    EXPECT_TRUE(app->view_state.result_cached);
    EXPECT_EQ(app->seen_selection.model, std::optional<std::string>("gpt-other"));

    app->auto_translate_hold = true;
    app->view_state.target_choice += 1;
    (void)frame();
    EXPECT_FALSE(app->auto_translate_hold);
    EXPECT_FALSE(app->view_state.result_cached);  // a language changed
    EXPECT_EQ(app->seen_selection.target_choice, app->view_state.target_choice);
}

TEST_F(AppUiTest, TheUpdateMarkIsTakenTheFirstFrameTheNoticeShowsOnTheMainScreen) {
    build();
    const std::chrono::year_month_day today{std::chrono::year{2026}, std::chrono::month{12}, std::chrono::day{16}};
    app->clock_today = [today] { return today; };
    settle();
    app->view_state.update_notice = UpdateNotice{"9.0.0", "2.1.21", std::nullopt, std::nullopt};
    app->update_seen_pending = true;
    app->view_state.screen = Screen::History;
    (void)frame();
    EXPECT_TRUE(app->update_seen_pending);  // not on the main screen
    app->view_state.screen = Screen::Main;
    (void)frame();
    EXPECT_FALSE(app->update_seen_pending);
    EXPECT_EQ(app->update_prompt_shown_on, today);
}

TEST_F(AppUiTest, APromptEditedInTheFrameThatLeavesThePreferencesIsHandedOver) {
    with_bridge = true;
    build();
    app->view_state.screen = Screen::Preferences;
    settle();
    // Typed into the prompt field in the frame whose Escape leaves the screen.
    app->view_state.settings.prompts.system_prompt = "Be brief.";
    (void)headless.frame([this](toolkit::Ui& ui) { app->update(ui.ctx()); },
                         {toolkit::KeyEvent{toolkit::Key::Escape, {}, true, false}});
    ASSERT_EQ(app->view_state.screen, Screen::Main);
    app->settings_bridge->shutdown();
    EXPECT_EQ(store->snapshot().system_prompt, "Be brief.");
}

TEST_F(AppUiTest, CanHideToTrayFollowsTheTray) {
    build();
    (void)frame();
    EXPECT_FALSE(app->can_hide_to_tray);
    app->tray_unavailable->store(false);
    (void)frame();
    EXPECT_TRUE(app->can_hide_to_tray);
}

}  // namespace
}  // namespace vellumary
