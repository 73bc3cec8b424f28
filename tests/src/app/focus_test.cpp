/*
 * Checks that app::focused_text_field() is true when its flag is set or the command palette's
 * search field has the focus, and false when another text field has it.
 */
#include "src/app/focus.h"

#include <gtest/gtest.h>

#include "src/ui/toolkit/headless.h"
#include "src/ui/widgets/text_field.h"

namespace vellumary {
namespace {

TEST(FocusedTextField, IsTheFlagOrThePaletteSearchField) {
    toolkit::Headless headless;
    std::string query;
    std::string other;
    const auto palette = widgets::text_input_id("command-palette-search");
    const auto source = widgets::text_input_id("source");
    auto focus_on = [&](toolkit::Id id) {
        // Copies `id`, because the returned callback outlives this call; the strings and field ids
        // are locals of the test and stay referenced.
        return [&, id](toolkit::Ui& ui) {
            (void)widgets::text_field(ui, 200, palette, query, "Search", "Search", false, true);
            (void)widgets::text_field(ui, 200, source, other, "Text", "Text", false, false);
            ui.ctx().request_focus(id);
        };
    };
    headless.settle(focus_on(source));
    // The source field has the focus in both checks, so the flag alone decides.
    EXPECT_FALSE(app::focused_text_field(false, headless.context()));
    EXPECT_TRUE(app::focused_text_field(true, headless.context()));
    headless.settle(focus_on(palette));
    headless.frame(focus_on(palette));
    EXPECT_TRUE(app::focused_text_field(false, headless.context()));
}

}  // namespace
}  // namespace vellumary
