// The command palette's entries by screen and state, their filter, and the popup's contents.
#include "src/screens/palette_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/screens/ui.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

// Ids are compared because labels change with the language and with what is running. Order and
// duplicates are kept, so a comparison also checks the order of the entries.
std::vector<std::string> ids_of(const std::vector<actions::PaletteEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.emplace_back(entry.action->id);
    return ids;
}

// Asks the palette functions directly, without drawing a frame. The members are public because the
// tables below hold lambdas that take a PaletteView&; protected members could not be reached
// through that reference from a test's derived class.
class PaletteView : public test::AppFixture {
public:
    void SetUp() override {
        build();
        i18n::set_language("en");
    }
    // The language outlives a single test, so English is put back here even when the French test
    // fails halfway.
    void TearDown() override { i18n::set_language("en"); }

    ViewState& v() { return app->view_state; }
    std::vector<std::string> offered() { return ids_of(palette::entries(actions::ACTIONS, *app)); }
    // The filter returns the entries together with the positions of those that match, so the
    // indices count into rows.entries and not into the action table. The query stays in the view
    // state after the call.
    std::vector<std::string> matching(std::string query) {
        v().palette.query = std::move(query);
        const palette::PaletteRows rows = palette::filter(*app);
        std::vector<std::string> ids;
        for (const std::size_t i : rows.matches) ids.emplace_back(rows.entries[i].action->id);
        return ids;
    }
    void with_result() { v().result_full_text = "Bonjour"; }
    // Usable takes both halves: the provider chosen in the settings and a key on its row, which is
    // row 0 for OpenAI.
    void with_usable_provider() {
        v().settings.providers.provider_id = "OpenAI";
        row(0).has_api_key = true;
    }
    // Returns null when the action is not offered. The pointer leads into entries_, which the next
    // call replaces, so use it before asking for another entry.
    const actions::PaletteEntry* entry(std::string_view id) {
        entries_ = palette::entries(actions::ACTIONS, *app);
        for (const auto& e : entries_) {
            if (e.action->id == id) return &e;
        }
        return nullptr;
    }

private:
    std::vector<actions::PaletteEntry> entries_;
};

TEST_F(PaletteView, TheEntriesFollowTheScreenAndTheState) {
    struct Case {
        const char* what;
        std::function<void(PaletteView&)> set;
        std::vector<std::string> ids;
    };
    // The tail of the list on the main screen. The other screens spell out their whole list, since
    // the assistant drops the preferences entry too.
    const std::vector<std::string> always_after = {"theme-pearl", "theme-graphite", "hide", "preferences"};
    const auto main_with = [&](std::vector<std::string> middle) {
        std::vector<std::string> ids = middle;
        ids.insert(ids.end(), always_after.begin(), always_after.end());
        return ids;
    };
    // Each case sets the conditions that would offer a command and then the one that withholds it,
    // so a missing id has a single cause. Recording is the reverse: it offers dictation although
    // dictation_available was never set, since the user must be able to stop it.
    const Case cases[] = {
        {"the main screen with nothing typed", [](PaletteView&) {},
         main_with({"clear", "model", "history", "usage", "import"})},
        {"dictation that can run", [](PaletteView& t) { t.v().dictation_available = true; },
         main_with({"clear", "model", "history", "usage", "import", "dictate"})},
        {"dictation recording stays offered", [](PaletteView& t) { t.v().recording = true; },
         main_with({"clear", "model", "history", "usage", "import", "dictate"})},
        {"no dictation while transcribing",
         [](PaletteView& t) {
             t.v().dictation_available = true;
             t.v().transcribing = true;
         },
         main_with({"clear", "model", "history", "usage", "import"})},
        {"source text without a usable provider", [](PaletteView& t) { t.v().source_text = "Hello"; },
         main_with({"clear", "model", "history", "usage", "import"})},
        {"source text of white space only",
         [](PaletteView& t) {
             t.with_usable_provider();
             // The no-break space counts as white space too. The provider is usable here, so only
             // the blank text can keep translate and improve away.
             t.v().source_text = " \u00A0\n";
         },
         main_with({"clear", "model", "history", "usage", "import"})},
        {"source text and a usable provider",
         [](PaletteView& t) {
             t.with_usable_provider();
             t.v().source_text = "Hello";
         },
         main_with({"translate", "improve", "clear", "model", "history", "usage", "import"})},
        {"a result",
         [](PaletteView& t) {
             t.with_result();
             // Reading aloud needs this flag as well as a result; the saving case further down
             // leaves it unset and therefore lists no speak.
             t.v().read_aloud_available = true;
         },
         main_with({"copy", "save", "swap", "clear", "model", "history", "usage", "import", "speak"})},
        {"a live result line while translating",
         [](PaletteView& t) {
             t.with_usable_provider();
             t.v().source_text = "Hello";
             // Only the live paragraphs are filled, not the full text: that is enough for copy,
             // but not for save or swap. The running job withholds translate and improve although
             // the text and the provider are both ready.
             t.v().result_paragraphs = {"Bon"};
             t.v().result.job_state = JobState::Translating;
         },
         main_with({"copy", "clear", "model", "history", "usage", "import"})},
        {"a result while saving",
         [](PaletteView& t) {
             t.with_result();
             t.v().saving = true;
         },
         main_with({"copy", "swap", "clear", "model", "history", "usage", "import"})},
        {"the history screen", [](PaletteView& t) { t.v().screen = Screen::History; },
         {"history", "usage", "theme-pearl", "theme-graphite", "hide", "preferences"}},
        {"the preferences with a result", [](PaletteView& t) {
             t.v().screen = Screen::Preferences;
             // The result is there to show that copy, save and swap belong to the main screen and
             // do not follow the result elsewhere.
             t.with_result();
         },
         {"history", "usage", "theme-pearl", "theme-graphite", "hide", "preferences"}},
        {"the first-launch assistant", [](PaletteView& t) { t.v().screen = Screen::Assistant; },
         {"theme-pearl", "theme-graphite", "hide"}},
    };
    for (const Case& c : cases) {
        // A fresh app for each case, as the setters only switch things on and would otherwise pile
        // up.
        build();
        c.set(*this);
        EXPECT_EQ(offered(), c.ids) << c.what;
    }
}

TEST_F(PaletteView, LabelsTellHowToStopWhatRuns) {
    with_result();
    v().read_aloud_available = true;
    v().dictation_available = true;
    EXPECT_EQ(entry("speak")->label, "Read aloud");
    EXPECT_EQ(entry("dictate")->label, "Dictation");
    // Neither label holds "stop" while nothing runs, so the matches further down come from the
    // changed labels.
    EXPECT_TRUE(matching("stop").empty());
    v().speaking = true;
    EXPECT_EQ(entry("speak")->label, "Stop reading");
    EXPECT_EQ(entry("dictate"), nullptr) << "no dictation while reading aloud";
    EXPECT_EQ(matching("stop"), std::vector<std::string>{"speak"});
    // Speaking has to end first, since it hides dictation. The speak entry then reads "Read aloud"
    // again and no longer matches "stop".
    v().speaking = false;
    v().recording = true;
    EXPECT_EQ(entry("dictate")->label, "Click again to stop the dictation.");
    EXPECT_EQ(matching("stop"), std::vector<std::string>{"dictate"});
}

TEST_F(PaletteView, ShortcutsAndKeywords) {
    // Text, provider and result together put translate, improve, copy and save on offer. Without
    // them entry() would return null and the lines below would dereference it.
    with_usable_provider();
    v().source_text = "Hello";
    with_result();
    EXPECT_EQ(entry("translate")->shortcut, "Ctrl+Enter");
    EXPECT_EQ(entry("improve")->shortcut, std::nullopt);
    EXPECT_EQ(entry("copy")->shortcut, "Ctrl+Shift+C");
    EXPECT_EQ(entry("history")->shortcut, "Ctrl+H");
    EXPECT_EQ(entry("preferences")->shortcut, "Ctrl+,");
    EXPECT_EQ(entry("theme-graphite")->keywords, "theme dark");
    EXPECT_EQ(entry("save")->keywords, "save");
    struct Case {
        const char* hotkey;
        std::optional<std::string> shortcut;
    };
    // A global hot key equal to the entry's own chord takes the shortcut off the entry. The whole
    // chord has to match: Ctrl+Shift+M and Alt+M share the letter M and leave Ctrl+M in place, as
    // does text that is no chord.
    const Case cases[] = {
        {"Ctrl+M", std::nullopt},
        {"Ctrl+Shift+M", "Ctrl+M"},
        {"Alt+M", "Ctrl+M"},
        {"F9", "Ctrl+M"},
        {"not a chord", "Ctrl+M"},
    };
    for (const Case& c : cases) {
        v().settings.general.hotkey = c.hotkey;
        EXPECT_EQ(entry("model")->shortcut, c.shortcut) << c.hotkey;
    }
    // The first hot key is moved out of the way so that only the replace hot key can clash.
    v().settings.general.hotkey = "F9";
    v().settings.general.replace_hotkey = "Ctrl+M";
    EXPECT_EQ(entry("model")->shortcut, std::nullopt) << "the replace hot key counts too";
}

TEST_F(PaletteView, TheQueryKeepsEntriesHoldingEveryWordInTableOrder) {
    with_result();
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    // Words may be parts of words, in either case and any order, but one entry must hold them all:
    // "pearl dark" finds a word in each theme and both in neither. Wide and no-break spaces
    // separate words. The control character 0x1F does not: as a separator it would leave "his" and
    // "tory", which both occur in "History".
    const Case cases[] = {
        {"theme", {"theme-pearl", "theme-graphite"}},
        {"dark", {"theme-graphite"}},
        {"DARK", {"theme-graphite"}},
        {"pearl dark", {}},
        {"file save", {"save"}},  // both words in its label, in the other order
        {"light", {"theme-pearl"}},
        {"\u3000his\u00A0", {"history"}},
        {"qqzx", {}},
        {"his\x1Ftory", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(matching(c.query), c.ids) << c.query;
    // A query without any word filters nothing out, whether it is empty or made of spaces.
    EXPECT_EQ(matching("").size(), offered().size());
    EXPECT_EQ(matching(" \u00A0 ").size(), offered().size());
}

TEST_F(PaletteView, TheFrenchInterfaceSearchesTheFrenchTexts) {
    i18n::set_language("fr");
    // The English keyword is not searched under the French interface. The last check shows the
    // same for ids: "history" is still the action's id, yet it finds nothing.
    EXPECT_EQ(matching("dark"), std::vector<std::string>{});
    EXPECT_EQ(matching("sombre"), std::vector<std::string>{"theme-graphite"});
    EXPECT_EQ(matching("theme"), (std::vector<std::string>{"theme-pearl", "theme-graphite"}));  // "Thème" folded
    EXPECT_EQ(matching("historique"), std::vector<std::string>{"history"});
    EXPECT_EQ(matching("history"), std::vector<std::string>{});
}

TEST_F(PaletteView, AQueryOfAMegabyteOrOfBrokenBytesMatchesNothing) {
    EXPECT_TRUE(matching(std::string(1 << 20, 'x')).empty());
    EXPECT_TRUE(matching("\xff\xc3").empty());
    // The length is given because the string would otherwise end at the zero byte, after "hi". The
    // byte must be neither dropped nor taken for a space: "history" or "hi" with "story" would
    // both find the history entry.
    EXPECT_TRUE(matching(std::string("hi\0story", 8)).empty());
}

// The popup inside a real frame of the router: its rows, the no-match line and a click.
class PaletteWindow : public test::AppFixture {
protected:
    // Runs one frame with the given input and returns the messages of that frame alone.
    std::vector<UiMessage> pass(std::vector<toolkit::InputEvent> events = {}) {
        std::vector<UiMessage> messages;
        headless.frame([&](toolkit::Ui& ui) { messages = ui::show(ui, *app); }, std::move(events));
        return messages;
    }
    // Opens the popup with Ctrl+K, as a user would, instead of setting the flag. The idle frames
    // before and after let the screen and then the popup settle before records are read.
    void open() {
        for (int i = 0; i < 3; ++i) (void)pass();
        (void)pass({KeyEvent{Key::K, Modifiers{.ctrl = true}, true, false}});
        for (int i = 0; i < 3; ++i) (void)pass();
    }
    // Returns copies, so the records stay valid through later passes.
    std::vector<toolkit::AccessRecord> records(toolkit::AccessRole role) {
        std::vector<toolkit::AccessRecord> found;
        for (const auto& record : headless.context().access().records()) {
            if (record.role == role) found.push_back(record);
        }
        return found;
    }
    bool has_label(std::string_view text) {
        for (const auto& record : records(toolkit::AccessRole::Label)) {
            if (record.label == text) return true;
        }
        return false;
    }
};

TEST_F(PaletteWindow, ShowsTheMatchingRowsWithTheirShortcutsAndTheHighlight) {
    build();
    open();
    ASSERT_TRUE(app->view_state.palette.open);
    EXPECT_TRUE(has_label("Commands"));
    std::vector<std::string> labels;
    for (const auto& record : records(toolkit::AccessRole::ListItem)) labels.push_back(record.label);
    // A row's record joins the label and the shortcut with a space; rows without a shortcut have
    // the label alone. These are the entries of the main screen with nothing typed.
    EXPECT_EQ(labels, (std::vector<std::string>{"Clear", "Choose a model Ctrl+M", "History Ctrl+H", "Usage", "Open a file",
                                                "Pearl", "Graphite", "Hide the window", "Preferences Ctrl+,"}));
    const auto rows = records(toolkit::AccessRole::ListItem);
    EXPECT_EQ(rows[0].selected, true);
    EXPECT_EQ(rows[1].selected, false);
    EXPECT_FLOAT_EQ(rows[0].rect.height(), 38);
    EXPECT_FLOAT_EQ(rows[1].rect.min.y, rows[0].rect.max.y);
    (void)pass({KeyEvent{Key::ArrowDown, {}, true, false}});
    (void)pass();
    // The arrow key moved the highlight from the first row to the second; the idle pass in between
    // makes sure the records read here show it.
    EXPECT_EQ(records(toolkit::AccessRole::ListItem)[1].selected, true);
}

TEST_F(PaletteWindow, WithoutAMatchTheNoMatchLineTakesTheListsPlace) {
    build();
    open();
    (void)pass({toolkit::TextEvent{"qqzx"}});
    (void)pass();
    // The text was sent without a click, so the search field already has the keyboard when the
    // popup opens.
    EXPECT_TRUE(records(toolkit::AccessRole::ListItem).empty());
    EXPECT_TRUE(has_label("No command matches your search."));
}

TEST_F(PaletteWindow, AClickOnARowRunsItsCommandAndCloses) {
    build();
    open();
    (void)pass({toolkit::TextEvent{"graph"}});
    (void)pass();
    const auto rows = records(toolkit::AccessRole::ListItem);
    // "graph" occurs in Graphite alone, so the click below can only hit that row.
    ASSERT_EQ(rows.size(), 1u);
    const toolkit::Vec2 at = rows[0].rect.center();
    (void)pass({toolkit::PointerMovedEvent{at}});
    (void)pass();
    // The row acts on the press, before the search field takes the keyboard back.
    const auto messages = pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}});
    (void)pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}});
    // Only the messages of the press are kept and compared; those of the release are discarded.
    // Graphite is the dark theme.
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::SetTheme{ThemeValue::Dark}}});
    EXPECT_FALSE(app->view_state.palette.open);
}

}  // namespace
}  // namespace vellumary
