/*
 * Checks the conversions between the stored Settings and two editor views. The general settings
 * are taken one way, from the record into PreferencesView. The prompts go both ways, from the
 * record into PromptsView and back, which shows what changes on a save: unknown tones become the
 * default, glossary terms are trimmed and blank pairs are dropped.
 */
#include "src/app/settings/preferences_view.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(PreferencesView, CopiesTheGeneralSettings) {
    Settings s;
    s.default_source_language = "de";
    s.default_target_language = "ko";
    s.hotkey = "F7";
    s.improve_hotkey = "Ctrl+I";
    s.replace_hotkey = "Ctrl+R";
    s.bidirectional_secondary_language = "en";
    s.clipboard_max_size_kb = 12;
    s.start_minimized = true;
    s.auto_copy_on_hotkey = false;
    s.translate_while_typing = true;
    const PreferencesView view = app::state_from_settings(s);
    // The initialiser is positional, so moving a member of PreferencesView shifts every value
    // after it.
    EXPECT_EQ(view, (PreferencesView{"de", "ko", "F7", "Ctrl+I", "Ctrl+R", "en", 12, false, true, true, true, true,
                                     false, false, true, true}));
}

TEST(PromptsView, ToneNamesMapExactlyAndBack) {
    struct ToneCase {
        const char* stored;
        uint64_t index;
        const char* written;
    };
    // Matching is exact: lower-case "literary" and " Formal" with its leading space both give
    // index 0, so they are written back as "Default".
    const ToneCase cases[] = {
        {"Default", 0, "Default"},   {"Formal", 1, "Formal"},   {"Casual", 2, "Casual"},
        {"Technical", 3, "Technical"}, {"Literary", 4, "Literary"}, {"literary", 0, "Default"},
        {" Formal", 0, "Default"},   {"", 0, "Default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Settings s;
        s.translation_tone = c.stored;
        const PromptsView view = app::prompts_from_settings(s);
        EXPECT_EQ(view.tone, c.index);
        EXPECT_EQ(app::prompts_to_settings(view).translation_tone, c.written);
    }
    PromptsView past_the_names;
    // Literary, the last name, has index 4; 5 is one past it and has to fall back instead of
    // reading beyond the names.
    past_the_names.tone = 5;
    EXPECT_EQ(app::prompts_to_settings(past_the_names).translation_tone, "Default");
}

TEST(PromptsView, GlossaryRowsAreTrimmedOnSaveAndBlankOnesStayInTheEditor) {
    Settings s;
    s.system_prompt = "Sys";
    s.improve_prompt = "Imp";
    // U+3000 is the ideographic space, so the third source term counts as blank although it holds
    // no ASCII white space.
    s.glossary_entries = {{"  a ", " b"}, {"no target", " \t"}, {"\u3000", "no source"}, {"c", "d"}};
    const PromptsView view = app::prompts_from_settings(s);
    // Blank rows take numbers too: the loaded rows hold 0 to 3, so the next new row gets 4.
    EXPECT_EQ(view.next_row, 4U);
    ASSERT_EQ(view.rows.size(), 4U);
    EXPECT_EQ(view.rows[0], (GlossaryRow{"  a ", " b", 0}));
    EXPECT_EQ(view.rows[1], (GlossaryRow{"no target", " \t", 1}));
    EXPECT_EQ(view.rows[3].position, 3U);

    const PromptSettings saved = app::prompts_to_settings(view);
    EXPECT_EQ(saved, (PromptSettings{"Sys", "Imp", "Default", {{"a", "b"}, {"c", "d"}}}));
    EXPECT_EQ(view.rows.size(), 4U) << "the editor keeps its rows";
}

}  // namespace
}  // namespace vellumary
