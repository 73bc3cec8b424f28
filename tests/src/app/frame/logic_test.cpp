// The first steps of the per-frame logic: the typing timer's text rule and its conditions, the
// interface language, the end of a chord recording when the window is minimized, and the drain.
#include "src/app/frame/logic.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t openai = 0;

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Three words and `characters` characters in all.
std::string three_words(std::size_t characters, std::string_view letter = "a") {
    // The tail " b c" is 4 characters long, so 2000 gives 1996 letters and two more words. With a
    // two-byte letter that is 3996 bytes but still 2000 characters. The count must be at least 5:
    // at 4 the first word vanishes, and below it the unsigned subtraction wraps.
    return repeat(letter, characters - 4) + " b c";
}

// The limit of 2000 counts characters, not bytes, after the white space at both ends is cut off.
// At least three words are needed, and a text equal to the last job's, once trimmed, does not
// start another.
TEST(TypingText, TheTimersTextRule) {
    struct Case {
        std::string_view name;
        std::string source;
        std::optional<std::string> last;
        bool qualifies;
    };
    const Case cases[] = {
        {"2000 characters, 3 words", three_words(2000), std::nullopt, true},
        {"2001 characters", three_words(2001), std::nullopt, false},
        {"2000 characters of two bytes each", three_words(2000, "\u00e9"), std::nullopt, true},
        {"2001 characters of two bytes each", three_words(2001, "\u00e9"), std::nullopt, false},
        {"white space around does not count", "  " + three_words(2000) + " \n\t ", std::nullopt, true},
        {"2 words", "Hello world", std::nullopt, false},
        {"3 one-letter words in two spaces each side", "  a b c  ", std::nullopt, true},
        {"words apart by U+00A0", "a\u00a0b\u00a0c", std::nullopt, true},
        {"words apart by U+3000", "a\u3000b\u3000c", std::nullopt, true},
        {"words joined by U+200B", "a\u200bb\u200bc", std::nullopt, false},
        {"the same text as the last job", "one two three", "one two three", false},
        {"the same once trimmed", "  one two three \n", "one two three", false},
        {"one byte differs", "one two three", "one two threE", true},
        {"a longer last text", "one two three", "one two three four", true},
        {"empty", "", std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::typing_text_qualifies(c.source, c.last), c.qualifies) << c.name;
}

TEST(TypingText, WordsAreRunsOutsideWhiteSpace) {
    // The Unicode line separator, next-line and narrow no-break space part words as a blank does,
    // which makes 4 words of the fifth case; a zero-width space and a hyphen do not.
    const std::pair<std::string_view, uint64_t> cases[] = {
        {"", 0}, {" \t\n", 0}, {"a", 1}, {"  a  b  ", 2}, {"a\u2028b\u0085c\u202fd", 4}, {"a\u200bb", 1}, {"a-b c", 2},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(app::word_count(text), words) << text;
}

class FrameLogic : public test::AppFixture {
protected:
    // Builds an App for which a due timer would start a translation: a provider with a key, typing
    // translation on and three words of text. The loops below call it again for each row, so each
    // row starts from these values.
    void SetUp() override {
        i18n::set_language("en");
        build();
        app->view_state.settings.providers.provider_id = "OpenAI";
        row(openai).key_text = SecretString("sk-test");
        row(openai).has_api_key = true;
        app->view_state.settings.general.translate_while_typing = true;
        app->view_state.source_text = "one two three";
        // The App reads the fixture's now at each call, so adding to it is how time passes in
        // these tests.
        app->clock_now = [this] { return now; };
        headless.settle([](toolkit::Ui&) {});
    }

    toolkit::FrameOutput logic() {
        return headless.frame([this](toolkit::Ui& ui) { app->logic(ui.ctx()); });
    }

    [[nodiscard]] std::size_t started() const {
        return sent_of<EngineCommand::TranslateTextWithCache>().size() + sent_of<EngineCommand::TranslateText>().size();
    }

    Clock::time_point now = Clock::time_point{} + 1h;
};

TEST_F(FrameLogic, TheTimerAsksForAFrameAtItsDeadlineAndFiresOnceThen) {
    app->typing_deadline = now + 600ms;
    now += 150ms;
    const auto early = logic();
    ASSERT_TRUE(early.repaint_after.has_value());
    // repaint_after is in seconds: 600 ms minus the 150 ms gone leaves 0.45.
    EXPECT_NEAR(*early.repaint_after, 0.45, 1e-6);
    // The early frame must not push the deadline back; the same instant is now only 450 ms away.
    EXPECT_EQ(app->typing_deadline, now + 450ms);
    EXPECT_EQ(started(), 0u);

    now += 450ms;
    // The clock stands exactly on the deadline, which already counts as due.
    logic();
    EXPECT_FALSE(app->typing_deadline.has_value());
    ASSERT_EQ(started(), 1u);
    ASSERT_TRUE(app->text_job.has_value());
    EXPECT_TRUE(app->text_job->automatic);
    EXPECT_FALSE(app->text_job->summary.improve);
    EXPECT_EQ(app->last_source, "one two three");

    // The same text once more (an edit that was undone) is not sent again.
    app->typing_deadline = now;
    // The deadline is due, but the text equals last_source, so the text rule refuses it. The
    // deadline is cleared nevertheless.
    logic();
    EXPECT_EQ(started(), 1u);
    EXPECT_FALSE(app->typing_deadline.has_value());
}

TEST_F(FrameLogic, WithoutADeadlineNothingIsAskedFor) {
    const auto out = logic();
    EXPECT_FALSE(out.repaint_after.has_value());
    EXPECT_EQ(started(), 0u);
}

// Each row spoils one of the conditions that SetUp has met, so a missing check shows under its own
// name. The deadline is dropped rather than kept waiting, so removing the obstacle later does not
// set off a translation by itself.
TEST_F(FrameLogic, EachConditionStopsTheTimerAndClearsItAllTheSame) {
    struct Case {
        std::string_view name;
        std::function<void(App&)> set;
    };
    const Case cases[] = {
        {"the last automatic translation failed", [](App& a) { a.auto_translation_failed = true; }},
        {"an image is attached",
         [](App& a) { a.parked_image = ParkedImage{ImageItem{PreparedImage{}, std::nullopt}, ParkedWait::Answer, 0}; }},
        {"scanned pages wait", [](App& a) { a.parked_pages = ParkedPages{}; }},
        {"a long document is asked about", [](App& a) { a.long_document_prompt = "Send?"; }},
        {"a document of 3 pages", [](App& a) { a.document_pages = 3; }},
        {"a user's request waits for its key", [](App& a) { a.pending_key_start.state = KeyWaiter::User; }},
        {"typing translation is off", [](App& a) { a.view_state.settings.general.translate_while_typing = false; }},
        {"the preferences are shown", [](App& a) { a.view_state.screen = Screen::Preferences; }},
        {"an image is being read", [](App& a) { a.image_job = App::ImageJob{}; }},
        {"pages are being read", [](App& a) { a.page_job = App::PageJob{}; }},
        {"no usable provider", [](App& a) { a.view_state.settings.providers.rows[openai].has_api_key = false; }},
        {"two words", [](App& a) { a.view_state.source_text = "two words"; }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.set(*app);
        app->typing_deadline = now;
        logic();
        EXPECT_EQ(started(), 0u) << c.name;
        EXPECT_FALSE(app->typing_deadline.has_value()) << c.name;
        // Nothing fires again until the next edit.
        logic();
        EXPECT_EQ(started(), 0u) << c.name;
        services.sent.clear();
    }
}

// The counterparts of two rows above: 2 pages pass where 3 do not, and a waiting automatic request
// does not block as a user's does.
TEST_F(FrameLogic, WhatStillAllowsTheTimer) {
    struct Case {
        std::string_view name;
        std::function<void(App&)> set;
    };
    const Case cases[] = {
        {"a document of 2 pages", [](App& a) { a.document_pages = 2; }},
        {"an automatic request waits for its key", [](App& a) { a.pending_key_start.state = KeyWaiter::Automatic; }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.set(*app);
        app->typing_deadline = now;
        logic();
        EXPECT_EQ(started(), 1u) << c.name;
        // The sent commands are kept by the fixture's services, not by the App, so they are
        // emptied for the next row's count of 1.
        services.sent.clear();
    }
}

TEST_F(FrameLogic, TheInterfaceLanguageFollowsItsRowAndEnglishPastTheTable) {
    app->view_state.interface_choice = 3;  // de
    logic();
    EXPECT_EQ(i18n::current_language(), i18n::language_index("de"));
    app->view_state.interface_choice = 29;
    logic();
    EXPECT_EQ(i18n::current_language(), i18n::english_index);
}

TEST_F(FrameLogic, MinimizingTheWindowEndsAChordRecordingAndRegistersAgain) {
    app->view_state.settings.general.hotkey = "Ctrl+Alt+T";
    auto& recording = app->view_state.settings.recording_slot;
    recording = 1;
    headless.frame([this](toolkit::Ui& ui) { app->register_hotkeys(ui.ctx()); });
    ASSERT_TRUE(app->hotkey_state.applied_bindings.has_value());
    // An empty set was applied although a hotkey is configured, because slot 1 is recording.
    EXPECT_TRUE(app->hotkey_state.applied_bindings->items().empty());

    // Shown, the recording goes on.
    logic();
    EXPECT_EQ(recording, 1);
    toolkit::WindowState minimized;
    minimized.minimized = true;
    headless.set_window_state(minimized);
    logic();
    // 255 stands for no slot recording. The same frame that ends the recording also registers the
    // configured chord again, or the hotkey would stay dead while the window is minimized.
    EXPECT_EQ(recording, 255);
    EXPECT_FALSE(app->hotkey_state.applied_bindings->items().empty());
}

}  // namespace
}  // namespace vellumary
