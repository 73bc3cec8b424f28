// The history rows: previews, headers and the App's date formatter as pure texts; then the rows
// drawn by the real screen in a headless frame: what they show, where their buttons stand at each
// width, and what each button does.
#include "src/screens/history_view.h"

#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>

#include "core/history/backup.h"
#include "src/display/bidi.h"
#include "src/display/widgets/text_layout.h"
#include "pane_fixture.h"

namespace vellumary {
namespace {

using history_view::HistoryRowButton;

// The limit counts characters and not bytes, and the ellipsis comes on top of the 400 that are
// kept.
TEST(HistoryPreview, KeepsFourHundredCharactersAndTurnsLineEndsIntoSpaces) {
    const std::string a400(400, 'a');
    std::string e400;
    // Built in a loop because the string constructor repeats a single byte, while this letter
    // takes two. The result is 800 bytes long but 400 characters.
    for (int i = 0; i < 400; ++i) e400 += "\u00e9";
    struct Case {
        const char* what;
        std::string text;
        std::string preview;
    };
    // Each line end character becomes its own space, which is why CR LF leaves two. An ill-formed
    // byte is shown as the replacement character.
    const Case cases[] = {
        {"empty", "", ""},
        {"exactly 400", a400, a400},
        {"401 gets the ellipsis", a400 + "b", a400 + "\u2026"},
        {"400 two-byte letters are 400 characters", e400, e400},
        {"one more of them", e400 + "\u00e9", e400 + "\u2026"},
        {"CR LF gives two spaces", "Guten\r\nMorgen", "Guten  Morgen"},
        {"a lone CR and a lone LF", "a\rb\nc", "a b c"},
        {"ill-formed bytes count as one character each", "x\xff" "y", "x\uFFFDy"},
    };
    for (const Case& c : cases) EXPECT_EQ(history_view::preview(c.text), c.preview) << c.what;

    const std::string megabyte(1 << 20, 'z');
    // A text of 1,048,576 characters gets the same treatment as one of 401.
    EXPECT_EQ(history_view::preview(megabyte), std::string(400, 'z') + "\u2026");
}

// An empty detected language leaves out the arrow and shows the target alone. The provider is
// printed as it was stored, even if it is a name the program does not know.
TEST(HistoryHeader, NamesTheLanguagesOrTheTargetAloneAndTheProviderAsStored) {
    HistoryEntry entry;
    entry.provider = "SomeoneElse";
    entry.target_language = "de";
    EXPECT_EQ(history_view::header_text("2026-12-01 09:30", entry), "2026-12-01 09:30   \u00b7   de   \u00b7   SomeoneElse");
    entry.detected_language = "en";
    entry.provider = "OpenAI";
    EXPECT_EQ(history_view::header_text("2026-12-01 09:30", entry),
              "2026-12-01 09:30   \u00b7   en \u2192 de   \u00b7   OpenAI");
}

TEST(HistoryDate, TheLocalTimeOfTheSystemZone) {
    HistoryEntry entry;
    // 23:30:59 on the last day of the year, so that one hour more changes the day, month and year
    // together. The 59 seconds show that the minute is cut off and not rounded up.
    entry.timestamp_utc = UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) + std::chrono::hours(23) +
                                  std::chrono::minutes(30) + std::chrono::seconds(59)};
    struct Case {
        const char* zone;
        const char* shown;
    };
    // In a TZ value the sign runs against common usage: "CET-1" is one hour ahead of UTC, giving
    // 00:30 on the next day, and "EST5" is five hours behind, giving 18:30.
    const Case cases[] = {
        {"UTC0", "2026-12-31 23:30"},
        {"CET-1", "2027-01-01 00:30"},
        {"EST5", "2026-12-31 18:30"},
    };
    for (const Case& c : cases) {
        // Lasts for one iteration. Changing the variable is not enough by itself, as the C library
        // takes a new zone over when tzset() is called.
        test::ScopedEnv zone("TZ", c.zone);
        ::tzset();
        EXPECT_EQ(backup::format_local_time(entry), c.shown) << c.zone;
    }
    {
        // Past the year 9999 the year simply has more digits.
        test::ScopedEnv zone("TZ", "UTC0");
        ::tzset();
        entry.timestamp_utc = UtcTime{std::chrono::sys_days(std::chrono::year(12000) / 1 / 2)};
        EXPECT_EQ(backup::format_local_time(entry), "12000-01-02 00:00");
    }
    ::tzset();
}

// The detected language defaults to "en"; a test passes an empty string to get the header without
// an arrow.
HistoryEntry entry(std::string id, std::string source, std::string translated, std::string detected = "en") {
    HistoryEntry e;
    e.id = std::move(id);
    e.provider = "OpenAI";
    e.detected_language = std::move(detected);
    e.target_language = "de";
    e.source_text = std::move(source);
    e.translated_text = std::move(translated);
    return e;
}

class HistoryRows : public test::PaneFixture {
protected:
    void SetUp() override {
        rect = {{0, 0}, {800, 600}};
        test::PaneFixture::SetUp();
        pane = [](App& app, std::vector<UiMessage>& queued, toolkit::Ui& area) { queued = history_screen::show(area, app); };
        app->view_state.screen = Screen::History;
        // Replaces the date formatter with one that returns the id. The headers no longer depend
        // on the time zone, and since the buttons' labels contain the date too, a test can find
        // the buttons of one particular entry.
        app->history_date = [](const HistoryEntry& e) { return "at " + e.id; };
    }
    void fill(std::vector<HistoryEntry> entries) {
        history().entries = std::move(entries);
        app::history_matches(history());
        settle();
    }
    // The pane's rectangle and the headless screen are separate values and must change together,
    // or the rows would be laid out for one width and drawn in another.
    void resize(float width, float height = 600) {
        rect = {{0, 0}, {width, height}};
        headless.set_screen_size({width, height});
        settle();
    }
    HistoryView& history() { return app->view_state.history; }
    // Finds a button by the label that is read out, which names the action and the entry's date. A
    // missing one is reported as a failure, and an empty record is returned so that the test goes
    // on without a null pointer. That record is static, so the reference stays valid.
    const toolkit::AccessRecord& button(HistoryRowButton which, std::string_view id) {
        const std::string label = fmt::format("{}: at {}", i18n::tr(history_view::row_button_key(which)), id);
        const auto* r = record(label);
        if (r == nullptr) ADD_FAILURE() << label;
        static const toolkit::AccessRecord none{};
        return r != nullptr ? *r : none;
    }
    // Measures with the same fonts and translated texts as the screen, so the expected widths hold
    // for whichever font is loaded. The side is the padding: 16 for wide buttons and 12 for
    // compact ones.
    float width_of(HistoryRowButton which, float side) {
        return widgets::label_width(headless.context().fonts(), i18n::tr(history_view::row_button_key(which)), side);
    }
};

TEST_F(HistoryRows, ShowTheHeaderThePreviewsAndButtonsNamedWithTheDate) {
    const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
    // The second entry has no detected language and a right-to-left source, so one frame covers
    // both kinds of header and text.
    fill({entry("first", "Guten\r\nMorgen", "Good morning"), entry("second", hebrew, "Hello world", "")});
    EXPECT_NE(record("at first   \u00b7   en \u2192 de   \u00b7   OpenAI"), nullptr);
    EXPECT_NE(record("Guten  Morgen"), nullptr);
    EXPECT_NE(record("Good morning"), nullptr);
    EXPECT_NE(record("at second   \u00b7   de   \u00b7   OpenAI"), nullptr);
    // Read out in reading order; the layout shows it right to left.
    EXPECT_NE(record(hebrew), nullptr);

    // Copy, Reload and Delete stand left to right in the header band, the header ending before them.
    const toolkit::Rect copy = button(HistoryRowButton::Copy, "first").rect;
    const toolkit::Rect reload = button(HistoryRowButton::Reload, "first").rect;
    const toolkit::Rect del = button(HistoryRowButton::Delete, "first").rect;
    // Compared without tolerance: the buttons stand exactly 10 apart.
    EXPECT_EQ(copy.max.x + 10, reload.min.x);
    EXPECT_EQ(reload.max.x + 10, del.min.x);
    EXPECT_EQ(copy.min.y, del.min.y);
    EXPECT_EQ(del.height(), 34);
    EXPECT_EQ(del.width(), width_of(HistoryRowButton::Delete, 16));
    // The list runs to 20 px from the right edge, the card's inset is 19 and the scroll bar floats.
    EXPECT_EQ(del.max.x, 800 - 20 - 19);
    const auto* source = record("Guten  Morgen");
    // The buttons are 34 high, so the first preview begins 2 below them, and the translation
    // follows 18 further down.
    EXPECT_EQ(source->rect.min.y, del.min.y + 36);
    EXPECT_EQ(record("Good morning")->rect.min.y, source->rect.min.y + 18);
    // The second row stands one row and the item spacing lower.
    EXPECT_EQ(button(HistoryRowButton::Delete, "second").rect.min.y - del.min.y, 118 + 8);
}

TEST_F(HistoryRows, ButtonsActOnTheEntryPositionNotTheRowAndCopyQueuesNothing) {
    fill({entry("a", "eins", "one"), entry("b", "zwei", "two"), entry("c", "drei", "three")});
    // The search leaves one row on the screen, row 0, whose entry is at position 2. A button that
    // sent its row would send 0 and hit the wrong entry.
    history().search = "drei";
    app::history_matches(history());
    settle();
    ASSERT_EQ(history().matches, std::vector<std::size_t>{2});
    click(button(HistoryRowButton::Copy, "c").rect.center());
    // Copying goes straight to the clipboard, so no message is queued; the copied text is the
    // translation.
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(copied, std::vector<std::string>{"three"});
    click(button(HistoryRowButton::Reload, "c").rect.center());
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::RecallHistory{2}}});
    click(button(HistoryRowButton::Delete, "c").rect.center());
    // The row is still there after the reload click because the fixture only collects messages.
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::DeleteHistory{2}}});
}

// Measures where the drawn buttons stand on both sides of each width limit. The limits are
// computed from the real label widths, with 10 between buttons and 80 for the header.
TEST_F(HistoryRows, ButtonLinesByWidth) {
    fill({entry("a", "eins", "one"), entry("b", "zwei", "two")});
    const float wide_sum = width_of(HistoryRowButton::Delete, 16) + width_of(HistoryRowButton::Reload, 16) +
                           width_of(HistoryRowButton::Copy, 16);
    const float narrow_sum = width_of(HistoryRowButton::Delete, 12) + width_of(HistoryRowButton::Reload, 12) +
                             width_of(HistoryRowButton::Copy, 12);
    const float d = width_of(HistoryRowButton::Delete, 12);
    const float r = width_of(HistoryRowButton::Reload, 12);
    const float cw = width_of(HistoryRowButton::Copy, 12);
    // The window width at which a row leaves U px: 40 for the screen's margins, 52 for the bar
    // and the card's insets.
    const auto window = [](float u) { return u + 52 + 40; };
    struct Case {
        const char* what;
        float width;
        float side;
        std::size_t lines;  // under the header band; 0: beside the header
    };
    // The stacked cases follow the order Delete, Reload, Copy. At d + 10 + r the first two fit
    // exactly; one pixel less sends Reload down to Copy, where the pair fits because Copy is
    // narrower than Delete. At r + 10 + cw - 1 not even that pair fits, so each button has its own
    // line.
    const Case cases[] = {
        {"wide, exactly 80 px left", window(wide_sum + 20 + 80), 16, 0},
        {"compact one pixel less", window(wide_sum + 20 + 79), 12, 0},
        {"compact, exactly 80 px left", window(narrow_sum + 20 + 80), 12, 0},
        {"stacked, all on one line", window(narrow_sum + 20 + 79), 12, 1},
        {"stacked, Copy on the second line", window(d + 10 + r), 12, 2},
        {"stacked, Reload and Copy on the second line", window(d + 10 + r - 1), 12, 2},
        {"stacked, one per line", window(r + 10 + cw - 1), 12, 3},
    };
    ASSERT_LT(cw, d);  // the cases below lean on Copy being the narrower
    for (const Case& c : cases) {
        resize(c.width);
        const toolkit::Rect del = button(HistoryRowButton::Delete, "a").rect;
        const toolkit::Rect reload = button(HistoryRowButton::Reload, "a").rect;
        const toolkit::Rect copy = button(HistoryRowButton::Copy, "a").rect;
        EXPECT_EQ(del.width(), width_of(HistoryRowButton::Delete, c.side)) << c.what;
        // y grows downwards, so the lowest line has the largest value.
        const float lowest = std::max({del.min.y, reload.min.y, copy.min.y});
        const float highest = std::min({del.min.y, reload.min.y, copy.min.y});
        // Buttons beside the header form one line as well, though they add no height. One line
        // gives a difference of 0 and three give 72.
        const float lines = c.lines == 0 ? 1 : static_cast<float>(c.lines);
        EXPECT_EQ(lowest - highest, 36 * (lines - 1)) << c.what;
        // The previews stand under the lowest line of buttons.
        EXPECT_EQ(record("eins")->rect.min.y, lowest + 36) << c.what;
        // Each line of buttons makes the row 36 taller.
        const float pitch = button(HistoryRowButton::Delete, "b").rect.min.y - del.min.y;
        // Beside the header the pitch is 118 + 8 = 126; with three lines below it is 118 + 108 + 8
        // = 234.
        EXPECT_EQ(pitch, 118 + 36 * static_cast<float>(c.lines) + 8) << c.what;
        if (c.lines == 3) {
            EXPECT_EQ(reload.min.y, del.min.y + 36) << c.what;
            EXPECT_EQ(copy.min.y, del.min.y + 72) << c.what;
        }
        // Once stacked, the first line still ends at the card's right inset, where Delete stands
        // alone or leads the others from the right.
        if (c.lines > 0) {
            EXPECT_EQ(del.max.x, c.width - 20 - 19) << c.what;
        }
    }
}

TEST_F(HistoryRows, HugeTextsShowOnlyTheirPreview) {
    // Both texts are 1 MiB, so a label made from the full text would be far beyond the size limit
    // checked below.
    fill({entry("big", std::string(1 << 20, 'x'), std::string(1 << 20, 'y'))});
    // Cut to one line at the card's width, both previews end in "…".
    bool source = false;
    bool translation = false;
    // Where a line is cut depends on the font, so the exact label is unknown. The loop goes by the
    // first letters, the ellipsis at the end and a length under 1000 bytes.
    for (const auto& r : headless.context().access().records()) {
        if (r.role != toolkit::AccessRole::Label) continue;
        source = source || (r.label.starts_with("xxx") && r.label.ends_with("\u2026") && r.label.size() < 1000);
        translation = translation || (r.label.starts_with("yyy") && r.label.ends_with("\u2026") && r.label.size() < 1000);
    }
    EXPECT_TRUE(source);
    EXPECT_TRUE(translation);
}

}  // namespace
}  // namespace vellumary
