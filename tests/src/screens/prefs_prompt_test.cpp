// The Prompt tab: when the reset buttons act, what a click on one puts back, the editors' size
// and ids, the tone drop-down in and out, and a prompt of 10 MB.
#include "src/screens/prefs_prompt.h"

#include <gtest/gtest.h>

#include "src/app/settings/settings_handoff.h"
#include "src/app/state/app.h"
#include "support/prefs_fixture.h"

namespace vellumary {
namespace {

using toolkit::AccessRole;

// Tests the rule for enabling a reset on plain texts, then the Prompt tab as drawn, then the way
// its state becomes settings. The fixture tests share the prompts in the view state: they change a
// text or pick a tone, draw, and read the records or convert the state with prompts_to_settings.
// The tone is kept as an index in the view and as a name in the settings, and several tests follow
// it across that border.
TEST(PromptReset, ActsUnlessThePromptIsTheBuiltInTextByteForByte) {
    for (const std::string_view built_in : {default_system_prompt, default_improve_prompt}) {
        const std::string text(built_in);
        // The last case keeps the length and changes only the first byte, so comparing sizes would
        // not be enough. An empty prompt differs too and can be reset.
        const std::vector<std::pair<std::string, bool>> cases{
            {text, false},
            {text + " ", true},
            {text + "\n", true},
            {"", true},
            {text.substr(0, text.size() - 1), true},
            {" " + text.substr(1), true},
        };
        for (const auto& [prompt, enabled] : cases) {
            EXPECT_EQ(prefs_view::reset_enabled(prompt, built_in), enabled) << '"' << prompt << '"';
        }
    }
}

class PromptTab : public test::PrefsFixture {
protected:
    void SetUp() override {
        PrefsFixture::SetUp();
        show_tab(PrefsTab::Prompt);
    }
    PromptsView& prompts() { return app->view_state.settings.prompts; }
    // Both buttons read "Reset to Default"; the heading in front of it tells them apart. Gives
    // null when no such button was drawn.
    const toolkit::AccessRecord* reset(std::string_view heading) {
        return record(AccessRole::Button, std::string(heading) + " Reset to Default");
    }
};

TEST_F(PromptTab, EachResetButtonFollowsItsOwnPromptAndPutsOnlyItBack) {
    ASSERT_NE(reset("Translation Prompt:"), nullptr);
    EXPECT_FALSE(reset("Translation Prompt:")->enabled);
    EXPECT_FALSE(reset("Improve Prompt:")->enabled);

    // One added newline is enough to enable the button.
    prompts().system_prompt += "\n";
    prompts().improve_prompt = "Polish it.";
    settle();
    EXPECT_TRUE(reset("Translation Prompt:")->enabled);
    EXPECT_TRUE(reset("Improve Prompt:")->enabled);

    click(AccessRole::Button, "Translation Prompt: Reset to Default");
    EXPECT_EQ(prompts().system_prompt, default_system_prompt);
    EXPECT_EQ(prompts().improve_prompt, "Polish it.");
    // The enabled flag belongs to the drawn button, so it follows the restored text only after
    // another frame.
    settle();
    EXPECT_FALSE(reset("Translation Prompt:")->enabled);

    click(AccessRole::Button, "Improve Prompt: Reset to Default");
    EXPECT_EQ(prompts().improve_prompt, default_improve_prompt);
}

TEST_F(PromptTab, ADisabledResetButtonIgnoresAClick) {
    prompts().system_prompt = std::string(default_system_prompt);
    settle();
    click(AccessRole::Button, "Translation Prompt: Reset to Default");
    EXPECT_EQ(prompts().system_prompt, default_system_prompt);
}

// The editors report their text areas, 10 inside their frames.
TEST_F(PromptTab, TheEditorsFillTheCardAt120High) {
    const auto editors = records_of(AccessRole::MultilineTextInput);
    ASSERT_EQ(editors.size(), 2u);
    EXPECT_EQ(editors[0]->label, "Translation Prompt:");
    EXPECT_EQ(editors[1]->label, "Improve Prompt:");
    EXPECT_EQ(editors[0]->value, default_system_prompt);
    for (const auto& [editor, heading] : {std::pair{editors[0], "Translation Prompt:"}, {editors[1], "Improve Prompt:"}}) {
        const auto* reset_row = reset(heading);
        ASSERT_NE(reset_row, nullptr) << heading;
        // Body 760 (the 800 window less 40), the card's content 38 narrower.
        EXPECT_EQ(editor->rect.width() + 2 * 10, 800 - 40 - 38) << heading;
        EXPECT_EQ(editor->rect.min.x - 10, reset_row->rect.min.x) << heading;
        // Subtracting 10 gives the top of the editor's frame; the button's row starts 8 below the
        // frame's bottom.
        EXPECT_EQ(reset_row->rect.min.y - (editor->rect.min.y - 10), prefs_view::PROMPT_EDITOR_HEIGHT + 8) << heading;
    }
}

TEST_F(PromptTab, TheToneShowsItsItemAndAPickStoresItsName) {
    // Converts the current state at each call, so it gives the name that would be stored after the
    // latest pick.
    const auto stored = [this] { return app::prompts_to_settings(prompts()).translation_tone; };
    ASSERT_NE(combo("Translation tone"), nullptr);
    EXPECT_EQ(combo("Translation tone")->value, "Neutral");
    pick("Translation tone", "Literary");
    // The view keeps the item's place in the list: Literary is 4 and Neutral is 0.
    EXPECT_EQ(prompts().tone, 4u);
    EXPECT_EQ(stored(), "Literary");
    pick("Translation tone", "Formal");
    EXPECT_EQ(stored(), "Formal");
    pick("Translation tone", "Neutral");
    EXPECT_EQ(prompts().tone, 0u);
    // The item shown as "Neutral" is stored under the name "Default".
    EXPECT_EQ(stored(), "Default");
}

// What the settings held at the start is what the first hand-off compares with.
TEST_F(PromptTab, ATonePastTheNamesShowsNeutralAndIsStoredAsDefaultOnTheFirstHandOff) {
    // Names match exactly, so "formal" is not "Formal". "Neutral" is only the shown label, not a
    // stored name, and falls back to the first item like the rest.
    for (const char* tone : {"formal", "FORMAL", "Neutral", "polite"}) {
        Settings settings;
        settings.translation_tone = tone;
        prompts() = app::prompts_from_settings(settings);
        settle();
        EXPECT_EQ(combo("Translation tone")->value, "Neutral") << tone;

        app::SentSettings sent;
        // Keeps the tone as the settings spelled it. The view now yields "Default", so the two
        // differ and the prompts count as changed.
        sent.prompts = PromptSettings{settings.system_prompt, settings.improve_prompt, tone, {}};
        const PreferencesView general;
        const BackupView backup;
        const SpeechSettings speech;
        // Starts with the odd tone, so the check below fails unless a Prompts change is reported
        // and applied.
        Settings written = settings;
        for (auto& change : app::changed_parts(sent, {0, general, backup, &prompts(), speech})) {
            if (change.part == app::SettingsPart::Prompts) change.change(written);
        }
        EXPECT_EQ(written.translation_tone, "Default") << tone;
    }
}

TEST_F(PromptTab, APromptOfTenMegabytesIsEditedAndCarriedWhole) {
    std::string huge(10 * 1024 * 1024, 'a');
    // Breaks the text into lines of 80 letters, with newlines at 80, 161, 242 and so on.
    for (std::size_t i = 80; i < huge.size(); i += 81) huge[i] = '\n';
    prompts().system_prompt = huge;
    settle();
    ASSERT_NE(reset("Translation Prompt:"), nullptr);
    EXPECT_TRUE(reset("Translation Prompt:")->enabled);
    // Compared after drawing, so a cut made by the editor would show here, and one made by the
    // conversion in the next check.
    EXPECT_EQ(prompts().system_prompt, huge);
    EXPECT_EQ(app::prompts_to_settings(prompts()).system_prompt, huge);
}

}  // namespace
}  // namespace vellumary
