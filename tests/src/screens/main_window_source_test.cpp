/*
 * Draws the source pane in headless frames and checks what each frame leaves behind: access
 * records, queued messages and the app state. The fixture installs a callback that first measures
 * the buttons row and then draws the pane with that layout, so a test can compare drawn rectangles
 * with measured widths. A test changes the view state, runs a frame and only then looks a button
 * up by its label, because the records describe the frame last drawn. Queued messages are
 * inspected rather than acted on, so a state change seen here was made by the pane itself.
 */
#include "src/screens/main_window_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "src/app/state/result_figures.h"
#include "src/services/startup_view.h"
#include "pane_fixture.h"

namespace vellumary::main_window {
namespace {

using toolkit::AccessRole;

class SourcePaneTest : public test::PaneFixture {
protected:
    // The measuring has to come first inside the callback: source_pane takes the layout that
    // buttons_row has just filled for the same width.
    void SetUp() override {
        pane = [this](App& a, std::vector<UiMessage>& m, toolkit::Ui& ui) {
            measured = buttons_row(layout, ui.ctx(), ui.max_rect().width());
            source_pane(a, layout, m, ui);
        };
        test::PaneFixture::SetUp();
    }
    // The row's widths at the available width, measured inside a frame.
    ButtonsRowLayout row_at(float available, float* needed = nullptr) {
        // The return value is the width from which the microphone fits beside both buttons. It
        // comes back through an optional pointer, so callers that want only the widths can leave
        // it out.
        ButtonsRowLayout out;
        headless.frame([&](toolkit::Ui& ui) {
            const float n = buttons_row(out, ui.ctx(), available);
            if (needed != nullptr) *needed = n;
        });
        return out;
    }
    // Text can only be measured with a live Ui context, so each call runs a whole headless frame
    // for one number.
    float label(std::string_view text) {
        float w = 0;
        headless.frame([&](toolkit::Ui& ui) { w = app::bidi_label(ui.ctx(), text); });
        return w;
    }

    // Refilled in each drawn frame, so it matches the records of the last one.
    ButtonsRowLayout layout;
    float measured = 0;
};

TEST_F(SourcePaneTest, TheButtonsRowWidths) {
    // The names drawn by a system font are left out: the embedded fonts hold Latin, Greek and Cyrillic.
    const std::set<std::string_view> system_drawn{"ar", "he", "hi", "ja", "ko", "th", "zh"};
    // The detection entry is a picker item like the language names, so it takes part in the search
    // for the widest text.
    float widest = label("Detect language");
    for (const auto& row : main::LANGUAGES) {
        if (!system_drawn.contains(row.code)) widest = std::max(widest, label(row.native_name));
    }
    // Rounding before or after adding a whole number gives the same width: a text of 61.3 px makes
    // a picker of 62 + 40 = 102 px, and a button of ceil(85.3) = 86 px.
    const float picker = std::ceil(widest) + 40;
    const float improve = std::ceil(label("Improve") + 24);
    const float action = std::max(std::ceil(label("Translate") + 24), std::ceil(label("Cancel") + 24));
    const float needed = 30 + improve + 6 + action;

    struct Case {
        float available;
        bool microphone;
    };
    // The widths sit on both sides of each limit. At needed the microphone fits, one pixel less
    // and it does not. Below picker + 40 the picker starts to shrink: at 100 px it gets at most
    // 60, at 41 one pixel, at 40 and below 0, never a negative width. Whether the microphone fits
    // around picker + 40 depends on the measured texts, so those two expectations are computed.
    const std::vector<Case> cases{
        {1000, true},  {needed, true}, {needed - 1, false}, {picker + 40, picker + 40 >= needed},
        {picker + 39, picker + 39 >= needed}, {100, false}, {41, false}, {40, false}, {0, false}, {-50, false},
    };
    for (const auto& c : cases) {
        float got_needed = 0;
        const ButtonsRowLayout row = row_at(c.available, &got_needed);
        // The picker never takes the last 40 px of the row, which hold the open-file button.
        EXPECT_FLOAT_EQ(row.picker_width, std::min(picker, std::max(c.available - 40, 0.0f))) << c.available;
        EXPECT_FLOAT_EQ(row.improve_width, improve);
        EXPECT_FLOAT_EQ(row.action_width, action);
        EXPECT_EQ(row.room_for_microphone, c.microphone) << c.available;
        // The needed width comes from the texts alone, so even an available width of -50 must
        // report the same figure.
        EXPECT_FLOAT_EQ(got_needed, needed);
    }
}

// Translate and Cancel take turns in one place, so the width has to hold the longer of the two in
// each language, or the row would shift when a job starts.
TEST_F(SourcePaneTest, TheActionWidthIsTheWiderOfTranslateAndCancelInEveryLanguage) {
    for (const auto& language : main::LANGUAGES) {
        i18n::set_language(language.code);
        (void)row_at(800);  // the language's characters are baked for the frames after this one
        const float translate = std::ceil(label(i18n::tr("TranslateBtn")) + 24);
        const float cancel = std::ceil(label(i18n::tr("CancelBtn")) + 24);
        EXPECT_FLOAT_EQ(row_at(800).action_width, std::max(translate, cancel)) << language.code;
    }
    // The language is shared state outside the fixture; later tests find their buttons by English
    // labels.
    i18n::set_language("en");
}

TEST_F(SourcePaneTest, ThePickerItemsTheDropHintAndTheRightToLeftRule) {
    // The detection entry takes index 0 and pushes each language one further: the row at index 3
    // of the table, Deutsch, is item 4 here.
    const auto items = source_items();
    EXPECT_EQ(items.front(), "Detect language");
    EXPECT_EQ(items[1], "\u0627\u0644\u0639\u0631\u0628\u064a\u0629");
    EXPECT_EQ(items[4], "Deutsch");
    EXPECT_EQ(items.back(), "\u4e2d\u6587");
    fmt::memory_buffer hint;
    EXPECT_EQ(drop_hint(hint), "Drop or paste a file: PDF \u00b7 Word \u00b7 Text \u00b7 Image");

    struct Case {
        std::string text;
        bool note;
    };
    // The note needs strictly more right-to-left letters than others. A tie of two against two
    // gives none, and a text without letters is a tie of zero against zero.
    const std::vector<Case> cases{
        {"\u0627\u0628\u062a ab", true},  // three Arabic letters, two Latin ones
        {"\u0627\u0628 ab", false},       // two of each
        {"\u05d0", true},
        {"12, (3)! \u05d0", true},  // digits and punctuation count for neither side
        {"12, (3)!", false},
        {"", false},
        {"hello", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mostly_right_to_left(c.text), c.note) << c.text;
}

TEST_F(SourcePaneTest, TheButtonsFollowTheTextAndTheProvider) {
    frame();
    // An ASSERT, since the next lines dereference the record; with an EXPECT a missing button
    // would crash the run instead of failing the test.
    ASSERT_NE(record("Translate"), nullptr);
    EXPECT_FALSE(record("Translate")->enabled) << "an empty source";
    EXPECT_FALSE(record("Improve")->enabled);

    view().source_text = "Hello world";
    frame();
    EXPECT_FALSE(record("Translate")->enabled) << "no active provider";

    // Text and provider are both required. The text is already there from the step before, so this
    // call alone turns the two buttons on.
    use_local_provider();
    frame();
    EXPECT_TRUE(record("Translate")->enabled);
    EXPECT_TRUE(record("Improve")->enabled);

    view().source_text = " \t\n ";
    frame();
    EXPECT_FALSE(record("Translate")->enabled) << "white space only";
    EXPECT_FALSE(record("Improve")->enabled);
}

TEST_F(SourcePaneTest, WhileBusyCancelStandsWhereTranslateWasWithTheSameWidth) {
    use_local_provider();
    view().source_text = "Hello world";
    frame();
    // Kept by value, because the busy frames below have no Translate record left to read it from.
    const toolkit::Rect translate = record("Translate")->rect;
    // Two running job states and a file import without any job: each of them alone makes the pane
    // busy.
    const std::vector<std::function<void(ViewState&)>> busy{
        [](ViewState& v) { v.result.job_state = JobState::Translating; },
        [](ViewState& v) { v.result.job_state = JobState::ReadingImage; },
        [](ViewState& v) { v.import_name = "report.pdf"; },
    };
    for (const auto& make_busy : busy) {
        ViewState& v = view();
        // The previous case is undone first, so each one is busy for a single reason. A job state
        // left over would keep Cancel on screen and hide a failure of the import case.
        v.result.job_state = JobState::Empty;
        v.import_name.reset();
        v.source_text.clear();  // Cancel does not depend on the text
        make_busy(v);
        frame();
        EXPECT_EQ(record("Translate"), nullptr);
        ASSERT_NE(record("Cancel"), nullptr);
        EXPECT_TRUE(record("Cancel")->enabled);
        EXPECT_EQ(record("Cancel")->rect, translate);
        EXPECT_FALSE(record("Improve")->enabled);
        click("Cancel");
        EXPECT_TRUE(queued<UiMessage::CancelButton>());
        EXPECT_FALSE(queued<UiMessage::Translate>());
    }
}

TEST_F(SourcePaneTest, EachButtonQueuesItsMessage) {
    use_local_provider();
    view().source_text = "Hello world";
    frame();
    click("Translate");
    EXPECT_TRUE(queued<UiMessage::Translate>());
    click("Improve");
    EXPECT_TRUE(queued<UiMessage::Improve>());
    click("Open a file");
    EXPECT_TRUE(queued<UiMessage::OpenFile>());
    // Three clicks and one message: the list holds what the last click queued, and that click
    // queued nothing beside OpenFile.
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(SourcePaneTest, TheOpenFileButtonSitsAtTheTopRowsRightEnd) {
    frame();
    const auto* open = record("Open a file");
    ASSERT_NE(open, nullptr);
    // A 32 px square, flush with the right edge and 1 px below the top. It fits into the 40 px
    // that the picker's width leaves free.
    EXPECT_EQ(open->rect, (toolkit::Rect{{rect.max.x - 32, rect.min.y + 1}, {rect.max.x, rect.min.y + 33}}));
    const auto* picker = record_of(AccessRole::ComboBox);
    ASSERT_NE(picker, nullptr);
    EXPECT_FLOAT_EQ(picker->rect.width(), layout.picker_width);
}

TEST_F(SourcePaneTest, APickedSourceLanguageIsWrittenWithoutAMessage) {
    frame();
    click(record_of(AccessRole::ComboBox)->rect.center());
    ASSERT_NE(record("Deutsch"), nullptr) << "the list is open";
    click("Deutsch");
    EXPECT_EQ(view().source_choice, 4u) << "item 4: the row of de after the detection item";
    EXPECT_TRUE(messages.empty());
}

TEST_F(SourcePaneTest, AnEditClearsTheDocumentCaptionBeforeTheDispatcherHearsOfIt) {
    view().document_caption = "report.pdf";
    app->document_pages = 12;
    view().import_note = "two pages unreadable";
    app->image_thumbnail = ImagePreview{1, 1, {0, 0, 0, 255}};
    // The first member can stay null, because the test asks only whether a source image is set.
    app->source_image = App::SourceImage{nullptr, 48, 48};
    frame();
    const auto* editor = record_of(AccessRole::MultilineTextInput);
    ASSERT_NE(editor, nullptr);
    // The click gives the editor the keyboard, without which the text event below would not reach
    // it.
    click(editor->rect.center());
    EXPECT_TRUE(view().document_caption.has_value()) << "a click alone edits nothing";
    frame({toolkit::TextEvent{"Gr\u00fc\u00dfe"}});
    EXPECT_EQ(view().source_text, "Gr\u00fc\u00dfe");
    EXPECT_TRUE(queued<UiMessage::SourceEdited>());
    // SourceEdited is still waiting in the queue at this point, so the caption, page count and
    // note were cleared by the pane and not by whoever handles the message.
    EXPECT_FALSE(view().document_caption.has_value()) << "in the same frame";
    EXPECT_FALSE(app->document_pages.has_value());
    EXPECT_FALSE(view().import_note.has_value());
    // An attached image's preview is released with it: no thumbnail, no "Remove the image".
    EXPECT_FALSE(app->source_image || app->image_thumbnail);
}

TEST_F(SourcePaneTest, TheMicrophoneNeedsDictationAndRoom) {
    frame();
    EXPECT_EQ(record(i18n::tr("MicBtnTooltip")), nullptr);
    view().dictation_available = true;
    frame();
    bool found = false;
    for (const auto& r : headless.context().access().records()) {
        if (r.label == i18n::tr("MicBtnTooltip")) {
            found = true;
            EXPECT_FLOAT_EQ(r.rect.min.x, rect.min.x) << "at the bottom row's left";
            EXPECT_GE(r.rect.min.y, rect.max.y - 34);
            click(r.rect.center());
            // The loop must end here: the click draws new frames, and those rebuild the records
            // being walked.
            break;
        }
    }
    ASSERT_TRUE(found);
    EXPECT_TRUE(queued<UiMessage::Dictate>());

    // Dictation becoming unavailable during a recording must not take away the button that stops
    // it.
    view().dictation_available = false;
    view().recording = true;
    frame();
    EXPECT_NE(record(i18n::tr("MicBtnStopDictationTooltip")), nullptr) << "a recording keeps it, with the stop text";

    rect.max.x = rect.min.x + 150;  // too narrow for 30 px and both buttons
    frame();
    // Lack of room outranks the recording: the button goes even though the recording flag is still
    // set.
    EXPECT_EQ(record(i18n::tr("MicBtnStopDictationTooltip")), nullptr);
}

TEST_F(SourcePaneTest, AZeroWidthOrTinyPaneDrawsWithoutFailing) {
    view().source_text = "\u0645\u0631\u062d\u0628\u0627 Hello \u05e9\u05dc\u05d5\u05dd";
    view().result.detected_language = "Arabic";
    view().document_caption = "report.pdf";
    for (const toolkit::Rect r : {toolkit::Rect{{20, 20}, {20, 420}}, toolkit::Rect{{20, 20}, {60, 40}},
                                  toolkit::Rect{{20, 20}, {20, 20}}}) {
        rect = r;
        frame();
        // The second frame starts from the state that the first one left behind, which a single
        // frame would not exercise.
        frame();
        const auto* picker = record_of(AccessRole::ComboBox);
        ASSERT_NE(picker, nullptr);
        // A pane 40 px wide gives max(40 - 40, 0) = 0 and one without width gives max(0 - 40, 0) =
        // 0. The picker keeps its record even then.
        EXPECT_FLOAT_EQ(picker->rect.width(), 0);
    }
}

}  // namespace
}  // namespace vellumary::main_window
