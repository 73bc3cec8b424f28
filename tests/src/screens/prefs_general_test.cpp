// The General tab: the size stepper's rule, the language drop-downs' selections and stored values,
// the interface language switched within the frame, the theme segments, Start minimized following
// Start with OS in the same frame, the autostart failure line and the drop-downs' widths.
#include "src/screens/prefs_general.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/app/state/app.h"
#include "support/prefs_fixture.h"

namespace vellumary {
namespace {

using toolkit::AccessRole;

// A step is 50 and the range 50 to 2000, without snapping to multiples: 75 up gives 125. A step
// that would pass an end stops there, so 60 down gives 50 and 1990 up gives 2000. From outside, a
// step towards the range lands on the nearest end, 30 up giving 50 and not 80, and a step away
// leaves the value, so 0 down does not wrap below zero.
TEST(SizeLimit, StepsWithinTheBoundsAndOnlyTowardsThemFromOutside) {
    struct Case {
        std::uint32_t limit;
        std::int8_t step;
        std::uint32_t after;
    };
    const std::vector<Case> cases{
        {200, +1, 250}, {200, -1, 150}, {50, -1, 50},   {2000, +1, 2000}, {30, +1, 50},   {30, -1, 30},
        {5000, -1, 2000}, {5000, +1, 5000}, {75, +1, 125}, {60, -1, 50},   {1990, +1, 2000}, {0, -1, 0},
        {0, +1, 50},      {4294967295u, -1, 2000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefs_view::stepped_limit(c.limit, c.step), c.after) << c.limit << " by " << int{c.step};
    }
}

// The source and secondary lists carry an extra first item, "Detect language" and "Disabled", so a
// language sits one place later there than in the target list: "de" is 4, 3 and 4. An unknown code
// falls back to item 0 in those two and to item 8, French, in the target list. Codes are matched
// by exact case, which makes "DE" unknown.
TEST(LanguageDropDowns, SelectionsOfStoredCodes) {
    struct Case {
        const char* code;
        std::size_t source;
        std::size_t target;
        std::size_t secondary;
    };
    const std::vector<Case> cases{
        {"auto", 0, 8, 0},  {"de", 4, 3, 4},  {"ar", 1, 0, 1}, {"zh", 29, 28, 29},
        {"xx", 0, 8, 0},    {"DE", 0, 8, 0},  {"", 0, 8, 0},   {"fr", 9, 8, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefs_view::source_item(c.code), c.source) << c.code;
        EXPECT_EQ(prefs_view::target_item(c.code), c.target) << c.code;
        EXPECT_EQ(prefs_view::secondary_item(std::string(c.code)), c.secondary) << c.code;
    }
    // A secondary language that was never set shows the same item as an empty one.
    EXPECT_EQ(prefs_view::secondary_item(std::nullopt), 0u);
}

// The way back from item to code. Item 0 is the extra first item and has to give "auto" for the
// source but an empty text for the secondary language; from item 1 on, both lists give the same
// code.
TEST(LanguageDropDowns, StoredValuesOfPickedItems) {
    const std::vector<std::tuple<std::size_t, std::string, std::string>> cases{
        {0, "auto", ""}, {1, "ar", "ar"}, {4, "de", "de"}, {14, "it", "it"}, {29, "zh", "zh"},
    };
    for (const auto& [item, source, secondary] : cases) {
        EXPECT_EQ(prefs_view::source_code(item), source) << item;
        EXPECT_EQ(prefs_view::secondary_code(item), secondary) << item;
    }
}

class GeneralTab : public test::PrefsFixture {
protected:
    PreferencesView& general() { return app->view_state.settings.general; }
};

TEST_F(GeneralTab, StartMinimizedIsInactiveUntilStartWithOsIsTickedInTheSameFrame) {
    general().auto_start_with_os = false;
    general().start_minimized = true;
    settle();
    const auto* minimized = record(AccessRole::CheckBox, "Start minimized (tray only)");
    ASSERT_NE(minimized, nullptr);
    EXPECT_FALSE(minimized->enabled);
    // The box is ticked but inactive, so the click must have no effect on the stored value, which
    // would otherwise be lost while Start with OS is off.
    click(minimized->rect.center());
    EXPECT_TRUE(general().start_minimized) << "an inactive box keeps its value";

    // The click is sent frame by frame so that the last frame drawn is that of the release. The
    // records read afterwards then show whether the second box already saw the new value in that
    // same frame.
    const toolkit::Vec2 start = record(AccessRole::CheckBox, "Start with OS")->rect.center();
    using toolkit::PointerButtonEvent;
    frame({toolkit::PointerMovedEvent{start}});
    frame();
    frame({PointerButtonEvent{start, toolkit::PointerButton::Primary, true, {}}});
    frame({PointerButtonEvent{start, toolkit::PointerButton::Primary, false, {}}});
    EXPECT_TRUE(general().auto_start_with_os);
    EXPECT_TRUE(record(AccessRole::CheckBox, "Start minimized (tray only)")->enabled) << "in the frame of the click";
}

TEST_F(GeneralTab, EachCheckBoxChangesItsOwnMember) {
    const std::vector<std::pair<const char*, bool PreferencesView::*>> boxes{
        {"Start with OS", &PreferencesView::auto_start_with_os},
        {"Translate right away what the hotkey copies", &PreferencesView::auto_translate_on_clipboard},
        {"Strip HTML/XML tags", &PreferencesView::strip_html_xml_tags},
        {"Copy the translation to the clipboard automatically", &PreferencesView::auto_copy_translation},
        {"Copy the selected text when the shortcut is pressed", &PreferencesView::auto_copy_on_hotkey},
        {"Connect to the provider in advance and keep a local Ollama model loaded (faster first translation)",
         &PreferencesView::preconnect},
        {"Translate while typing", &PreferencesView::translate_while_typing},
    };
    // The expected view is a copy of the current one with a single member flipped, and the whole
    // view is compared, so a box bound to the wrong member or changing two of them fails. The
    // changes of earlier rounds stay and are part of the next copy.
    for (const auto& [label, member] : boxes) {
        PreferencesView expected = general();
        expected.*member = !(expected.*member);
        click(AccessRole::CheckBox, label);
        EXPECT_EQ(general(), expected) << label;
    }
}

// The dictation block comes first, the read-aloud block with the same tier labels after it.
TEST_F(GeneralTab, OnlyADictationChangeQueuesItsMessage) {
    // Both blocks start on the Paid tier, so pressing "Free" is a real change in each.
    app->view_state.settings.speech.stt = {VoiceTier::Paid, "openai", "gpt-transcribe", std::nullopt};
    app->view_state.settings.speech.tts = {VoiceTier::Paid, "openai", "", std::nullopt};
    settle();
    const auto dictation_changes = [&] {
        // Counts this one message among whatever else the click queued, which lets the test ask
        // for exactly one and then for none.
        return std::ranges::count(messages, UiMessage{UiMessage::DictationChoiceChanged{}});
    };
    messages.clear();
    click(AccessRole::Button, "Free");
    EXPECT_EQ(app->view_state.settings.speech.stt.tier, VoiceTier::Free);
    EXPECT_EQ(dictation_changes(), 1);

    // The loop has no break, so the last "Free" button is kept, which is the read-aloud one.
    const toolkit::AccessRecord* reading = nullptr;
    for (const auto& r : headless.context().access().records()) {
        if (r.role == AccessRole::Button && r.label == "Free") reading = &r;
    }
    ASSERT_NE(reading, nullptr);
    // The message from the dictation click has to go first, or it would be counted against the
    // read-aloud click.
    messages.clear();
    click(reading->rect.center());
    EXPECT_EQ(app->view_state.settings.speech.tts.tier, VoiceTier::Free);
    EXPECT_EQ(dictation_changes(), 0);
}

TEST_F(GeneralTab, TheThemeSegmentsFollowTheWindowAndEveryClickQueues) {
    const auto* pearl = record(AccessRole::Button, "Pearl");
    ASSERT_NE(pearl, nullptr);
    const bool dark = headless.context().dark_mode();
    EXPECT_EQ(pearl->selected, std::optional<bool>(!dark));
    EXPECT_EQ(record(AccessRole::Button, "Graphite")->selected, std::optional<bool>(dark));
    // The third pair is the segment of the theme the window had at the start, so a press on the
    // theme already in use is covered too: it queues its message like any other.
    for (const auto& [label, theme] : {std::pair{"Pearl", ThemeValue::Light}, std::pair{"Graphite", ThemeValue::Dark},
                                       std::pair{dark ? "Graphite" : "Pearl", dark ? ThemeValue::Dark : ThemeValue::Light}}) {
        messages.clear();
        click(AccessRole::Button, label);
        EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::SetTheme{theme}}}) << label;
    }
}

TEST_F(GeneralTab, TheSameInterfaceLanguageQueuesNothingAnotherSwitchesTheRestOfTheFrame) {
    // The choice is put on English first, so that picking "English" is a pick of the language
    // already in use.
    app->view_state.interface_choice = i18n::english_index;
    settle();
    pick("Interface language:", "English");
    EXPECT_EQ(queued<UiMessage::SetLanguage>(), 0u);
    EXPECT_EQ(i18n::current_language(), i18n::english_index);

    messages.clear();
    const auto* box = combo("Interface language:");
    ASSERT_NE(box, nullptr);
    click(box->rect.center());
    frame();
    // The list is open only after the click on the box and one more frame; its items have records
    // from then on. The pick is then sent by hand, so that the frame of the release is the last
    // one drawn.
    const toolkit::Vec2 at = record(AccessRole::ListItem, "Deutsch")->rect.center();
    using toolkit::PointerButtonEvent;
    frame({toolkit::PointerMovedEvent{at}});
    frame();
    frame({PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}});
    frame({PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}});
    // The message carries the index of the picked language, and interface_choice holds the same 3
    // without anyone having handled the message.
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::SetLanguage{3}}});
    EXPECT_EQ(app->view_state.interface_choice, 3u);
    // The cards after the drop-down were drawn in German in the frame of the pick.
    const std::string_view german = i18n::tr("StartWithOS");
    // Makes sure the text really differs from the English one; otherwise the search below would
    // succeed even if the language had not been switched.
    EXPECT_NE(german, "Start with OS");
    EXPECT_NE(record(AccessRole::CheckBox, german), nullptr);
}

// Drawing must not write the fallback back. "xx" shows as Français and "zz" as Disabled, yet both
// codes are still stored after the frames, and only a pick replaces them.
TEST_F(GeneralTab, UnknownStoredLanguagesShowTheFallbacksAndStayUntilAPick) {
    general().source_language = "auto";
    general().target_language = "xx";
    general().secondary_language = std::string("zz");
    settle();
    EXPECT_EQ(combo("Default source language:")->value, "Detect language");
    EXPECT_EQ(combo("Default target language:")->value, "Français");
    EXPECT_EQ(combo("Secondary language")->value, "Disabled");
    EXPECT_EQ(general().target_language, "xx");
    EXPECT_EQ(general().secondary_language, std::optional<std::string>("zz"));

    pick("Default source language:", "Deutsch");
    EXPECT_EQ(general().source_language, "de");
    pick("Default source language:", "Detect language");
    EXPECT_EQ(general().source_language, "auto");
    pick("Default target language:", "Dansk");
    EXPECT_EQ(general().target_language, "da");
    pick("Secondary language", "Čeština");
    EXPECT_EQ(general().secondary_language, std::optional<std::string>("cs"));
    pick("Secondary language", "Disabled");
    // Picking "Disabled" stores an empty text and not an empty optional, so "switched off by hand"
    // and "never set" remain different values that look the same in the list.
    EXPECT_EQ(general().secondary_language, std::optional<std::string>(""));
    settle();
    EXPECT_EQ(combo("Secondary language")->value, "Disabled") << "an empty text shows as Disabled";
}

TEST_F(GeneralTab, TheStepperMovesTheLimit) {
    general().clipboard_max_size_kb = 200;
    settle();
    click(AccessRole::Button, "Raise the limit");
    EXPECT_EQ(general().clipboard_max_size_kb, 250u);
    click(AccessRole::Button, "Lower the limit");
    // Two presses down from 250 pass through 200 to 150, so each press starts from the value the
    // one before it stored.
    click(AccessRole::Button, "Lower the limit");
    EXPECT_EQ(general().clipboard_max_size_kb, 150u);
}

TEST_F(GeneralTab, AnAutostartFailureShowsOneLineUnderTheStartBoxes) {
    // This box lies below the start boxes, so its top moves down when a line is added between
    // them. That shows the failure line without tying the test to its wording.
    const auto first_box_top = [this] { return record(AccessRole::CheckBox, "Translate right away what the hotkey copies")->rect.min.y; };
    const float without = first_box_top();
    autostart_sync::Services services;
    // The probe reports autostart as off and every attempt to apply it fails, so ticking the box
    // can only end in a failure.
    services.probe = [] { return false; };
    services.apply = [](bool, bool) -> std::expected<void, AutostartError> { return std::unexpected(AutostartError::PathUnknown); };
    services.repaint = [] {};
    // The thread starter runs the work at once on the calling thread and hands back a thread with
    // nothing to do. The outcome is there as soon as the call returns, and the test needs no
    // waiting.
    app->autostart_sync.emplace(std::move(services), [](std::string, std::function<void()> body) -> std::expected<std::thread, std::string> {
        body();
        return std::thread([] {});
    });
    bool on = false;
    // The frames with the box off come before the tick, so that the tick is seen as a change from
    // a known state.
    app->autostart_sync->frame(on, false);
    app->autostart_sync->frame(on, false);
    on = true;
    // The loop is bounded, so if no failure is ever reported the test stops at the assertion below
    // instead of hanging.
    for (int i = 0; i < 4 && !app->autostart_sync->failure(); ++i) app->autostart_sync->frame(on, false);
    ASSERT_TRUE(app->autostart_sync->failure().has_value());
    settle();
    EXPECT_GT(first_box_top(), without);
}

TEST_F(GeneralTab, NoDropDownIsWiderThan280AndNarrowWindowsNarrowThem) {
    // The room is the window less 40 and 38, held between 0 and 280: 800 leaves 722 and is cut to
    // 280, 250 leaves 172, and 60 would leave −18 and gives 0 instead of a negative width.
    for (const auto& [window, width] : {std::pair{800.0f, 280.0f}, std::pair{250.0f, 250 - 40 - 38.0f}, std::pair{60.0f, 0.0f}}) {
        headless.set_screen_size({window, 3000});
        settle();
        const auto boxes = records_of(AccessRole::ComboBox);
        // Guards the loop below, which would pass without checking anything if no drop-down were
        // found. The four are the interface, source, target and secondary languages.
        ASSERT_GE(boxes.size(), 4u) << window;
        for (const auto* box : boxes) {
            // The picker follows a rule of its own, the window's width less 40, and would fail the
            // comparison.
            if (box->label.starts_with("Preferences")) continue;  // the tab picker of a narrow window
            EXPECT_EQ(box->rect.width(), width) << window << " " << box->label;
        }
    }
}

}  // namespace
}  // namespace vellumary
