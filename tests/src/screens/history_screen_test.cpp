// The history screen: the row-button layout by width, the visible rows, the footer's place, and
// the search, the two-click "Clear all" and the undo offer driven through the pointer and keys.
#include "src/screens/history_screen.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pane_fixture.h"

namespace vellumary {
namespace {

using history_screen::ButtonWidths;
using Mode = RowButtonLayout::Mode;

// Checks the rule on plain numbers, without fonts or drawing. Buttons are 10 apart, so three of 60
// take 200 and need a row of 280 to leave 80 for the header. Three of 50 take 170 and need 250.
// Below that the buttons wrap under the header, using the narrow widths.
TEST(RowButtonLayoutRule, OneLineWhileItLeaves80PxElseWrappedByWidth) {
    struct Case {
        const char* what;
        float row_width;
        ButtonWidths wide;
        ButtonWidths narrow;
        RowButtonLayout layout;
        float height;
    };
    const ButtonWidths wide{60, 60, 60};
    const ButtonWidths narrow{50, 50, 50};
    // As wide as the wide buttons, but passed as the narrow ones, so that the wrapped cases can be
    // worked out with round sums.
    const ButtonWidths tight{60, 60, 60};
    // Wrapping fills a line while the next button still fits: at 199 two take 130 and the third no
    // longer fits. At 125, 60 + 10 + 60 is too wide, while 60 + 10 + 50 = 120 fits and gives {1,
    // 2, 0}. A line takes at least one button, even at width 0. Each line adds 36 to the height of
    // 118.
    const Case cases[] = {
        {"room to spare", 400, wide, narrow, {Mode::OneRowWide, {3, 0, 0}}, 118},
        {"exactly 80 px left with wide buttons", 280, wide, narrow, {Mode::OneRowWide, {3, 0, 0}}, 118},
        {"one pixel less: narrow buttons", 279, wide, narrow, {Mode::OneRowNarrow, {3, 0, 0}}, 118},
        {"exactly 80 px left with narrow buttons", 250, wide, narrow, {Mode::OneRowNarrow, {3, 0, 0}}, 118},
        {"wrapped, all three on the first line", 200, wide, tight, {Mode::Wrapped, {3, 0, 0}}, 154},
        {"copy moves to the second line", 199, wide, tight, {Mode::Wrapped, {2, 1, 0}}, 190},
        {"reload and copy on the second line", 125, wide, {60, 60, 50}, {Mode::Wrapped, {1, 2, 0}}, 190},
        {"one button per line", 125, wide, tight, {Mode::Wrapped, {1, 1, 1}}, 226},
        {"no room at all", 0, wide, tight, {Mode::Wrapped, {1, 1, 1}}, 226},
    };
    for (const Case& c : cases) {
        const RowButtonLayout layout = history_screen::row_button_layout(c.row_width, c.wide, c.narrow);
        EXPECT_EQ(layout, c.layout) << c.what;
        EXPECT_EQ(history_screen::row_height(layout), c.height) << c.what;
    }
}

// The footer lies 54 above the bottom edge, 600 giving 546, but at least 146 below the top of the
// screen.
TEST(HistoryFooter, StaysAtLeast146PxBelowTheTop) {
    EXPECT_EQ(history_screen::footer_top({{0, 0}, {800, 600}}), 546);
    // Both rules meet here: 210 - 54 and 10 + 146 are each 156. The minimum is counted from the
    // screen's own top, not from 0.
    EXPECT_EQ(history_screen::footer_top({{0, 10}, {800, 210}}), 156);
    // On a screen less than 200 px tall the list area keeps 22 px.
    const float top = history_screen::footer_top({{0, 0}, {800, 150}});
    // The bottom edge alone would give 150 - 54 = 96, so the minimum decides.
    EXPECT_EQ(top, 146);
    EXPECT_EQ(top - 12 - 112, 22);
}

// The range holds the first and last row, both included, and is empty when no row meets the band.
TEST(HistoryVisibleRows, OnlyTheRowsThatMeetTheVisibleBand) {
    struct Case {
        std::size_t count;
        float top;
        float bottom;
        std::optional<std::pair<std::size_t, std::size_t>> rows;
    };
    const float pitch = 122;  // 118 and the item spacing
    // Row n covers 122 * n up to 122 * (n + 1). A band from 1221 still cuts row 10, which ends at
    // 1342. Row 199 begins at 24278, so a band from 24300 shows it, and the end at 25000 is held
    // to the last row. From 24400 on, which is 200 * 122, nothing is left.
    const Case cases[] = {
        {0, 0, 400, std::nullopt},
        {1, 0, 400, std::pair<std::size_t, std::size_t>{0, 0}},
        {200, 0, 244, std::pair<std::size_t, std::size_t>{0, 1}},   // row 2 begins at the band's end
        {200, 0, 245, std::pair<std::size_t, std::size_t>{0, 2}},
        {200, 1220, 1464, std::pair<std::size_t, std::size_t>{10, 11}},
        {200, 1221, 1400, std::pair<std::size_t, std::size_t>{10, 11}},
        {200, 24300, 25000, std::pair<std::size_t, std::size_t>{199, 199}},
        {200, 24400, 25000, std::nullopt},  // scrolled past the end
    };
    for (const Case& c : cases) {
        const auto range = history_screen::visible_rows(c.count, pitch, c.top, c.bottom);
        // Stops on a mismatch, so that the expected pair below is only read when it exists.
        ASSERT_EQ(range.has_value(), c.rows.has_value()) << c.count << " " << c.top;
        if (range) {
            EXPECT_EQ((std::pair{range->first, range->last}), *c.rows) << c.top;
        }
    }
}

// The id is made from the source text before that text is moved into the entry; the other order
// would build it from a moved-from string.
HistoryEntry entry(std::string source, std::string translated) {
    HistoryEntry e;
    e.id = fmt::format("id-{}", source);
    e.source_text = std::move(source);
    e.translated_text = std::move(translated);
    e.target_language = "de";
    return e;
}

// Draws the real history screen in the pane fixture. Messages are only collected and never carried
// out, so the entries stay as they are after a click on "Undo" or "Back" and one test can go on
// clicking.
class HistoryScreen : public test::PaneFixture {
protected:
    void SetUp() override {
        rect = {{0, 0}, {800, 600}};
        test::PaneFixture::SetUp();
        // Assigns instead of appending, so the list holds what the latest frame queued and nothing
        // older.
        pane = [](App& app, std::vector<UiMessage>& queued, toolkit::Ui& area) { queued = history_screen::show(area, app); };
        app->view_state.screen = Screen::History;
    }
    // matches holds positions in entries, so it has to be computed anew whenever the entries are
    // replaced from outside the screen.
    void fill(std::vector<HistoryEntry> entries) {
        history().entries = std::move(entries);
        app::history_matches(history());
        settle();
    }
    // The click gives the search field the keyboard; the text event would otherwise reach no
    // field.
    void type(std::string text) {
        click(*search_field());
        frame({toolkit::TextEvent{std::move(text)}});
    }
    // Leaves the field, empties it and types anew.
    void retype(std::string text) {
        // A click on an empty place takes the keyboard from the field first, so that the field is
        // not being edited while its text is replaced from outside.
        test::PaneFixture::click(toolkit::Vec2{400, 520});
        history().search.clear();
        app::history_matches(history());
        settle();
        type(std::move(text));
    }
    const toolkit::AccessRecord* search_field() { return record("Search translations..."); }
    // A click declared here hides the base class's versions, which the using line below brings
    // back for points and labels.
    void click(const toolkit::AccessRecord& r) { test::PaneFixture::click(r.rect.center()); }
    using test::PaneFixture::click;
    HistoryView& history() { return app->view_state.history; }
};

// A disabled button must not arm either: an armed state left over from the empty list would make
// the next click delete at once.
TEST_F(HistoryScreen, AnEmptyHistorySaysSoAndDisablesClearAll) {
    fill({});
    EXPECT_EQ(history_screen::empty_notice_key(history()), "HistoryEmpty");
    const auto* clear = record("Clear all");
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->enabled);
    click("Clear all");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(history().clear_armed);
}

TEST_F(HistoryScreen, TypingNarrowsTheListInTheSameFrameAndDropsUndoAndArming) {
    fill({entry("Guten Morgen", "Good morning"), entry("Gute Nacht", "Good night"), entry("Hallo", "Hello")});
    // Undo and arming are both set before typing, since the test is about the search withdrawing
    // them.
    history().last_deleted = DeletedEntry{entry("Tschüss", "Bye"), 1};
    history().clear_armed = true;
    settle();
    ASSERT_NE(record("Undo"), nullptr);
    type("NIGHT");
    EXPECT_EQ(history().search, "NIGHT");
    // Read before any further frame, which shows that the filter ran in the frame that received
    // the text. "NIGHT" finds position 1 through its translation, so case is ignored and both
    // texts are searched.
    EXPECT_EQ(history().matches, (std::vector<std::size_t>{1}));
    EXPECT_FALSE(history().clear_armed);
    EXPECT_FALSE(history().last_deleted.has_value());
    // Draws once more from the changed state, as the records still describe the frame in which the
    // text came in.
    frame();
    EXPECT_EQ(record("Undo"), nullptr);
    EXPECT_NE(record("Clear all"), nullptr);

    retype("zzz");
    EXPECT_TRUE(history().matches.empty());
    // Nothing matches, yet the history is not empty: "Clear all" stays enabled.
    EXPECT_EQ(history_screen::empty_notice_key(history()), "HistoryNoMatch");
    frame();
    ASSERT_NE(record("Clear all"), nullptr);
    EXPECT_TRUE(record("Clear all")->enabled);
}

TEST_F(HistoryScreen, ClearAllAsksForASecondClickAndHidesTheUndoOffer) {
    fill({entry("eins", "one"), entry("zwei", "two")});
    history().last_deleted = DeletedEntry{entry("drei", "three"), 0};
    settle();
    click("Clear all");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(history().clear_armed);
    // Arming gives up the pending undo, so the two offers never stand side by side.
    EXPECT_FALSE(history().last_deleted.has_value());
    frame();
    EXPECT_EQ(record("Undo"), nullptr);
    ASSERT_NE(record("Click again to clear all"), nullptr);
    // The label changes while armed, so the second click has to look for the new one. It queues a
    // single message and disarms the button again.
    click("Click again to clear all");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::ClearHistory{}}});
    EXPECT_FALSE(history().clear_armed);
}

TEST_F(HistoryScreen, UndoQueuesItsMessageAndBackOrEscapeLeave) {
    fill({entry("eins", "one")});
    history().last_deleted = DeletedEntry{entry("zwei", "two"), 1};
    settle();
    click("Undo");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::UndoDeleteHistory{}}});
    click("Back");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::CloseHistory{}}});
    // The screen is still drawn after "Back" because nothing carries the message out, so Escape
    // can be tried on the same screen.
    frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, true, false}});
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::CloseHistory{}}});
}

TEST_F(HistoryScreen, TwoHundredEntriesSearchedWithLettersThatChangeBeyondAscii) {
    std::vector<HistoryEntry> entries;
    for (int i = 0; i < 200; ++i) {
        // The remainder picks one of four spellings, 50 entries each. As entries are added in
        // order, position % 4 later tells which spelling a match has.
        switch (i % 4) {
            case 0: entries.push_back(entry(fmt::format("İstanbul {}", i), "city")); break;
            case 1: entries.push_back(entry(fmt::format("istanbul {}", i), "city")); break;
            case 2: entries.push_back(entry(fmt::format("note {}", i), "Die Straße")); break;
            default: entries.push_back(entry(fmt::format("note {}", i), "DIE STRASSE")); break;
        }
    }
    fill(std::move(entries));
    EXPECT_EQ(history().matches.size(), 200u);
    // "İ" lowers to "i" with a combining dot, which only the entries written with "İ" hold.
    type("İSTANBUL");
    ASSERT_EQ(history().matches.size(), 50u);
    for (const std::size_t position : history().matches) EXPECT_EQ(position % 4, 0u) << position;
    // The capital sharp s lowers to "ß", never to "ss".
    retype("  STRAẞE ");
    ASSERT_EQ(history().matches.size(), 50u);
    for (const std::size_t position : history().matches) EXPECT_EQ(position % 4, 2u) << position;
    // A blank search lists everything in order again.
    history().search = " \t";
    // The search was set directly and not typed, so the matches have to be refreshed by hand.
    app::history_matches(history());
    EXPECT_EQ(history().matches.size(), 200u);
    EXPECT_EQ(history().matches.front(), 0u);
    EXPECT_EQ(history().matches.back(), 199u);
}

}  // namespace
}  // namespace vellumary
