// The preferences' column and card: the card's geometry (content 19 in, 8 between rows, 38 taller
// than its content, never a negative width), its background behind the content at elevation 1
// while the main window's cards stay at 0, and the drop-downs' width.
#include "src/screens/prefs_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "src/display/widgets/painters.h"
#include "src/screens/main_window.h"
#include "support/draw_order.h"
#include "pane_fixture.h"
#include "support/prefs_fixture.h"

namespace vellumary {
namespace {

using toolkit::Rect;
using toolkit::Vec2;

// Measures the preferences card by drawing it in a headless frame and reading the rectangles it
// returns and the vertices it leaves. Later tests go through fixtures: one compares the main
// window's card shadow, the others open the Providers tab through the app's view state and watch
// its messages, drop-down and cards. Vertices are read only after the frame is complete, and their
// order tells what lies behind what.
struct CardCase {
    const char* name;
    float column_width;
    std::vector<float> rows;  // heights of the rows drawn inside
    float content_width;
    float height;
};

TEST(PrefsCard, ItsContentAreaAndHeight) {
    // The content is the column less 38, with a floor of 0: 400 gives 362, 30 gives 0. The height
    // is 38 plus the rows and the gaps of 8 between them, so 20 and 30 give 38 + 20 + 8 + 30 = 96.
    const std::vector<CardCase> cases{
        {"empty", 400, {}, 362, 38},
        {"one row", 400, {20}, 362, 58},
        {"two rows 8 apart", 400, {20, 30}, 362, 96},
        {"narrower than its insets", 30, {10}, 0, 48},
        {"no width at all", 0, {}, 0, 38},
    };
    for (const CardCase& c : cases) {
        // A new context for each case, so nothing carries over from the one before.
        toolkit::Headless headless;
        Rect content;
        Rect card;
        std::vector<Vec2> rows;
        (void)headless.frame([&](toolkit::Ui& root) {
            toolkit::Ui column = root.child(Rect::from_min_size({20, 30}, {c.column_width, 1000}), toolkit::Direction::TopDown);
            card = prefs_view::card(column, [&](toolkit::Ui& inside) {
                content = inside.max_rect();
                for (float h : c.rows) rows.push_back(inside.allocate_exact_size({10, h}, toolkit::Sense::hover()).rect.min);
            });
        });
        // The column starts at (20, 30) and the content 19 further in on both axes, even when the
        // column is too narrow for any content.
        EXPECT_EQ(content.min, (Vec2{39, 49})) << c.name;
        EXPECT_EQ(content.width(), c.content_width) << c.name;
        EXPECT_EQ(card, Rect::from_min_size({20, 30}, {c.column_width, c.height})) << c.name;
        if (rows.size() == 2) {
            EXPECT_EQ(rows[1].y, 49 + 20 + 8) << c.name;
        }
    }
}

TEST(PrefsCard, TheColumnMovesPastTheCardAndItsSpacing) {
    toolkit::Headless headless;
    Rect second;
    (void)headless.frame([&](toolkit::Ui& root) {
        toolkit::Ui column = root.child({{0, 0}, {300, 1000}}, toolkit::Direction::TopDown);
        column.set_item_spacing({0, prefs_view::COLUMN_SPACING});
        (void)prefs_view::card(column, [](toolkit::Ui&) {});
        second = prefs_view::card(column, [](toolkit::Ui&) {});
    });
    // The empty first card is 38 high and the column's spacing adds 16, so the second starts at
    // 54.
    EXPECT_EQ(second.min.y, 38 + 16);
}

// A distinctive colour drawn inside the card comes after the card's own layers.
TEST(PrefsCard, ItsBackgroundLiesBehindItsContentAndCastsTheRaisedShadow) {
    toolkit::Headless headless;
    constexpr widgets::Rgba mark{1, 2, 3, 255};
    Rect card;
    (void)headless.frame([&](toolkit::Ui& root) {
        toolkit::Ui column = root.child({{40, 40}, {440, 1000}}, toolkit::Direction::TopDown);
        card = prefs_view::card(column, [&](toolkit::Ui& inside) {
            const auto r = inside.allocate_exact_size({50, 50}, toolkit::Sense::hover());
            inside.painter().add(toolkit::RectShape{r.rect, {}, mark, {}, toolkit::StrokeKind::Middle, 0});
        });
    });
    const auto drawn = test::drawn_vertices(headless.context());
    const auto colours = widgets::raised_colours(widgets::PEARL);
    const auto gradient = test::first_drawn(drawn, colours.top);
    ASSERT_TRUE(gradient.has_value());
    // A lower place in the list means drawn earlier. If the mark was not drawn, 0 stands in for
    // its place, and the check fails because no place is below 0.
    EXPECT_LT(*gradient, test::first_drawn(drawn, mark).value_or(0));
    // The lowest vertex belongs to the shadow, which reaches 8.7 past the card's bottom edge.
    EXPECT_NEAR(test::lowest_drawn(drawn) - card.max.y, 8.7f, 0.01f) << "elevation 1";
}

TEST(PrefsDropdown, AtMost280Wide) {
    // The width is what is available, held between 0 and 280.
    for (const auto& [available, width] : {std::pair{600.0f, 280.0f}, {280.0f, 280.0f}, {200.0f, 200.0f}, {-5.0f, 0.0f}}) {
        EXPECT_EQ(prefs_view::dropdown_width(available), width) << available;
    }
}

class MainWindowCard : public test::PaneFixture {};

TEST_F(MainWindowCard, KeepsElevationZero) {
    const Rect card{{40, 40}, {400, 300}};
    // The pane refers to the local card, so it has to be drawn before the test returns.
    pane = [&](App& a, std::vector<UiMessage>& m, toolkit::Ui& ui) { main_window::source_card(ui, card, {}, a, m); };
    frame();
    // The shadow reaches 6 below this card, against 8.7 for the raised one in the preferences.
    EXPECT_NEAR(test::lowest_drawn(test::drawn_vertices(headless.context())) - card.max.y, 6.0f, 0.01f);
}


class ProvidersTab : public test::PrefsFixture {};

TEST_F(ProvidersTab, TheKeysAreAskedForOnceOverFiveOpenings) {
    std::size_t loads = 0;
    // Each round opens the tab, draws it twice, and leaves through General and the main screen, so
    // a request made per frame or per visit would raise the count.
    for (int opening = 0; opening < 5; ++opening) {
        app->view_state.screen = Screen::Preferences;
        app->view_state.settings.prefs_tab = static_cast<uint8_t>(PrefsTab::Providers);
        frame();
        frame();
        // Counted before the messages are cleared, so a request is not counted again in a later
        // round.
        loads += queued<UiMessage::LoadKeys>();
        messages.clear();
        app->view_state.settings.prefs_tab = static_cast<uint8_t>(PrefsTab::General);
        frame();
        app->view_state.screen = Screen::Main;
        frame();
    }
    EXPECT_EQ(loads, 1u);
}

TEST_F(ProvidersTab, AnIdOutsideTheCatalogueShowsTheFirstRowAndStaysUntilAPick) {
    auto& providers = app->view_state.settings.providers;
    // The catalogue's id is spelled differently, so no row matches. The first row is shown, but
    // drawing does not write its id back.
    providers.provider_id = "openai";
    show_tab(PrefsTab::Providers);
    ASSERT_NE(combo("Default AI provider:"), nullptr);
    EXPECT_EQ(combo("Default AI provider:")->value, "OpenAI");
    EXPECT_EQ(providers.provider_id, "openai");
    pick("Default AI provider:", "Hugging Face");
    // A pick stores the row's id, "HuggingFace", and not its label with the space.
    EXPECT_EQ(providers.provider_id, "HuggingFace");
    settle();
    EXPECT_EQ(combo("Default AI provider:")->value, "Hugging Face");
}

TEST_F(ProvidersTab, NineProviderCardsFollowTheDefaultProvidersAndTheContentEnds12BelowTheLast) {
    app->view_state.settings.prefs_tab = static_cast<uint8_t>(PrefsTab::Providers);
    float end = 0;
    std::vector<UiMessage> queued;
    (void)headless.frame([&](toolkit::Ui& root) {
        // 400 wide, the width passed to show(), and tall enough that the cards are not limited by
        // the window's height.
        toolkit::Ui frame_column = root.child({{20, 10}, {420, 100000}}, toolkit::Direction::TopDown);
        prefs_view::show(frame_column, 400, *app, queued);
        // After show() the column's cursor stands where the content ends.
        end = frame_column.cursor().y;
    });
    // The cards' gradients end at each card's bottom edge in their bottom colour.
    const auto bottom = widgets::raised_colours(widgets::current_palette(headless.context())).bottom.straight_abgr();
    std::vector<float> ys;
    for (const auto& v : test::drawn_vertices(headless.context())) {
        if (v.colour == bottom) ys.push_back(v.pos.y);
    }
    ASSERT_FALSE(ys.empty());
    std::sort(ys.begin(), ys.end());
    std::size_t cards = 1;
    // The vertices of one bottom edge lie close together in height, so after sorting a step of
    // more than 4 means the next card.
    for (std::size_t i = 1; i < ys.size(); ++i) cards += ys[i] - ys[i - 1] > 4 ? 1 : 0;
    // The card of the default provider and the nine provider cards.
    EXPECT_EQ(cards, 10u);
    EXPECT_FLOAT_EQ(end, ys.back() + 12);
}

}  // namespace
}  // namespace vellumary
