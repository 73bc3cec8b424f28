/*
 * Checks when a text field counts as focused: either the caller's flag says so, or the focus lies
 * on the source editor or the palette's search. Three inputs are drawn in a headless context and
 * the focus is requested for one at a time; the glossary field is the one that must not count.
 */
#include "src/app/frame/focus.h"

#include <gtest/gtest.h>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/text_field.h"

namespace vellumary {
namespace {

TEST(FocusedTextField, IsTheFlagTheSourceEditorOrThePaletteSearch) {
    toolkit::Headless headless;
    std::string query;
    std::string other;
    std::string typed;
    const auto palette = widgets::text_input_id("command-palette-search");
    const auto source = widgets::text_input_id("source");
    const auto elsewhere = widgets::text_input_id("glossary-term");
    auto focus_on = [&](toolkit::Id id) {
        return [&, id](toolkit::Ui& ui) {
            (void)widgets::text_field(ui, 200, palette, query, "Search", "Search", false, true);
            // The source editor as the main screen draws it, by its name.
            (void)widgets::text_editor(ui, toolkit::Rect{{0, 120}, {300, 220}}, "source", typed, "Text", "Text");
            (void)widgets::text_field(ui, 200, elsewhere, other, "Term", "Term", false, false);
            ui.ctx().request_focus(id);
        };
    };
    headless.settle(focus_on(elsewhere));
    headless.frame(focus_on(elsewhere));
    // With the focus on another text field the answer is the flag's alone: false here, true in the
    // next line.
    EXPECT_FALSE(app::focused_text_field(false, headless.context()));
    EXPECT_TRUE(app::focused_text_field(true, headless.context()));
    for (const auto id : {palette, source}) {
        headless.settle(focus_on(id));
        headless.frame(focus_on(id));
        EXPECT_TRUE(app::focused_text_field(false, headless.context()));
    }
}

}  // namespace
}  // namespace vellumary
