/*
 * Tests the plain functions of the target row on a bare ViewState, and the whole result pane drawn
 * headless through PaneFixture. A pane test changes view(), draws a frame, then reads the
 * accessibility records for labels, rectangles and enabled flags, or clicks by label or position.
 * The pane's effects come back in three ways: messages it queues, text it puts in copied, and
 * state it writes into the view, such as the model picker's. Records describe a drawn frame, so a
 * change to view() needs a frame() or a click before it can be seen.
 */
#include "src/screens/main_window_result.h"

#include <gtest/gtest.h>

#include "src/display/widgets/text_layout.h"
#include "pane_fixture.h"

namespace vellumary::main_window {
namespace {

using toolkit::AccessRole;
using toolkit::KeyEvent;

// Each row gives the five arguments in the order target_picker_width takes them, then the width it
// must return. The rows cover the 200 px cap, the free space between the limits, and the lower
// limit.
TEST(TargetPicker, TheWidthTable) {
    struct Case {
        std::string name;
        float w, aw, ck, cb, nw;
        float expected;
    };
    // The lower limit is a share of the pane, so it shrinks with it: 0.3 * 200 = 60, 0.3 * 100 =
    // 30, and a pane of width 0 gives 0, not a negative width.
    const std::vector<Case> cases{
        {"a 700 px pane without note or chip", 700, 0, 80, 0, 120, 200},
        {"a 300 px pane without a chip", 300, 0, 80, 0, 120, 180},
        {"a chip leaves the picker at its cap", 500, 0, 80, 194, 120, 200},
        {"a note and a chip: the widest name and 40 px", 400, 40, 80, 194, 120, 160},
        {"a narrow pane gives what is free", 200, 0, 80, 0, 120, 120},
        {"never less than 30 % of the pane", 200, 0, 80, 194, 10, 60},
        {"30 % wins over a cap below it", 100, 60, 80, 194, 120, 30},
        {"a zero-width pane", 0, 0, 80, 0, 120, 0},
    };
    // EXPECT lets the loop go on after a failed row, and the row's name in the message tells which
    // one it was.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(target_picker_width(c.w, c.aw, c.ck, c.cb, c.nw), c.expected) << c.name;
}

TEST(TargetRow, TheEffectiveTargetNoteAndTheCopiedText) {
    ViewState v;
    v.target_choice = 8;  // fr
    // With no effective target set there is nothing to compare with the choice, so there is no
    // note. A note appears only when the two codes differ.
    EXPECT_EQ(effective_target_note(v), std::nullopt);
    v.result.effective_target = "de";
    EXPECT_EQ(effective_target_note(v), "\u2192 DE");
    v.result.effective_target = "FR";
    EXPECT_EQ(effective_target_note(v), std::nullopt) << "letter case of the code does not matter";
    v.result.effective_target = "fr";
    EXPECT_EQ(effective_target_note(v), std::nullopt);
    v.result.effective_target = "fra";
    EXPECT_EQ(effective_target_note(v), "\u2192 FRA") << "only a two-letter code can match";
    v.target_choice = 40;
    v.result.effective_target = "EN";
    EXPECT_EQ(effective_target_note(v), std::nullopt) << "a choice past the table stands for en";

    // Without a full text the paragraphs are joined by a single line break. Once result_full_text
    // is filled it wins over the paragraphs, which keeps the blank lines that the joined form
    // loses.
    v.result_paragraphs = {"one", "two", "three"};
    EXPECT_EQ(result_copy_text(v), "one\ntwo\nthree");
    v.result_full_text = "one\n\ntwo\n\nthree";
    EXPECT_EQ(result_copy_text(v), "one\n\ntwo\n\nthree") << "the full text as it is";
}

TEST(TargetRow, ThePairNoteNamesTheLanguage) {
    // The interface language is set first, so that the text around the language's name does not
    // depend on what was set before this test.
    i18n::set_language("en");
    ViewState v;
    v.target_choice = 8;
    EXPECT_NE(pair_note_text(v).find("Fran\u00e7ais"), std::string::npos) << "the chosen target without an answer's";
    v.result.effective_target = "de";
    EXPECT_NE(pair_note_text(v).find("Deutsch"), std::string::npos);
    v.result.effective_target = "xx";
    EXPECT_NE(pair_note_text(v).find("XX"), std::string::npos) << "an unknown code in upper case";
    v.result.effective_target = "DE";
    // The search respects letter case: "Deutsch" holds "De" but not "DE", so finding the
    // language's name would not satisfy this line. The upper-case code is not recognised as de and
    // is printed as a code.
    EXPECT_NE(pair_note_text(v).find("DE"), std::string::npos) << "codes are compared exactly";
}

// Runs every test of this group against result_pane. The text view is found by its Document role,
// because its label and value are themselves under test.
class ResultPaneTest : public test::PaneFixture {
protected:
    void SetUp() override {
        // The pane is assigned before the base SetUp runs, so that the base already finds it
        // there.
        pane = [](App& a, std::vector<UiMessage>& m, toolkit::Ui& ui) { result_pane(a, m, ui); };
        test::PaneFixture::SetUp();
    }
    [[nodiscard]] const toolkit::AccessRecord* view_record() { return record_of(AccessRole::Document); }
    void focus_view() {
        // The frame comes first because the click needs the view's rectangle, which exists only
        // once the view has been drawn.
        frame();
        click(view_record()->rect.center());
    }
    // The group's width: the switch's label and its box, and the two 24 px buttons with gaps.
    [[nodiscard]] float group_width() {
        float w = 0;
        // The label is measured inside a frame, with that frame's fonts. Of the fixed 66 px the
        // two buttons take 48, which leaves 18 for the box and the gaps.
        headless.frame([&](toolkit::Ui& ui) { w = widgets::tiny_label_width(ui.ctx().fonts(), "Auto") + 66; });
        return w;
    }
    static constexpr toolkit::Modifiers ctrl{false, true, false, false};
};

TEST_F(ResultPaneTest, WithoutAProviderThereIsNoModelChip) {
    frame();
    EXPECT_EQ(record("model-1"), nullptr);
    EXPECT_FALSE(view().model_picker.anchor.has_value());
    use_local_provider();
    frame();
    ASSERT_NE(record("model-1"), nullptr);
    EXPECT_EQ(view().model_picker.anchor, record("model-1")->rect) << "the chip anchors the model picker";
    EXPECT_LE(record("model-1")->rect.max.x, record("Copy")->rect.min.x - 8);
}

TEST_F(ResultPaneTest, AClickOnTheChipOpensTheModelPicker) {
    use_local_provider();
    // Leftovers of an earlier use, so that the checks below can tell a reset from values that were
    // empty to begin with.
    view().model_picker.query = "old";
    view().model_picker.selected = 3;
    frame();
    click("model-1");
    EXPECT_TRUE(queued<UiMessage::OpenModelPicker>());
    EXPECT_TRUE(view().model_picker.open);
    EXPECT_TRUE(view().model_picker.focus_search);
    EXPECT_TRUE(view().model_picker.query.empty());
    EXPECT_EQ(view().model_picker.selected, 0u);
}

TEST_F(ResultPaneTest, ANarrowPaneDropsTheChipAndKeepsCopyAtTheRight) {
    use_local_provider();
    // Narrowing moves only the right edge. The chip is the part given up, and Copy must still end
    // exactly at the new edge.
    rect.max.x = rect.min.x + 300;
    frame();
    EXPECT_EQ(record("model-1"), nullptr);
    EXPECT_FALSE(view().model_picker.anchor.has_value());
    ASSERT_NE(record("Copy"), nullptr);
    EXPECT_FLOAT_EQ(record("Copy")->rect.max.x, rect.max.x);
}

TEST_F(ResultPaneTest, CopyNeedsAResultAndCopiesItsText) {
    frame();
    ASSERT_NE(record("Copy"), nullptr);
    EXPECT_FALSE(record("Copy")->enabled);
    view().result_paragraphs = {"one", "two", "three"};
    frame();
    EXPECT_TRUE(record("Copy")->enabled);
    click("Copy");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied.back(), "one\ntwo\nthree");
    EXPECT_TRUE(messages.empty()) << "Copy queues nothing";
    view().result_full_text = "one\n\ntwo";
    // No frame() is needed after the change: the click draws frames itself, and they already see
    // the full text.
    click("Copy");
    EXPECT_EQ(copied.back(), "one\n\ntwo");
}

TEST_F(ResultPaneTest, SaveIsDisabledWhileSavingRunningOrWithoutAResult) {
    const std::string save(i18n::tr("SaveTranslationTooltip"));
    frame();
    EXPECT_FALSE(record(save)->enabled) << "no result";
    view().result_paragraphs = {"Bonjour"};
    frame();
    EXPECT_TRUE(record(save)->enabled);
    click(save);
    EXPECT_TRUE(queued<UiMessage::SaveTranslation>());
    view().saving = true;
    frame();
    EXPECT_FALSE(record(save)->enabled) << "a save under way";
    view().saving = false;
    view().result.job_state = JobState::Translating;
    frame();
    EXPECT_FALSE(record(save)->enabled) << "a job runs";
    // A disabled button still has a rectangle to click, so this proves that the click has no
    // effect. The SaveTranslation queued by the earlier click must be gone from the messages by
    // now, or the next check would fail.
    click(save);
    EXPECT_FALSE(queued<UiMessage::SaveTranslation>());
}

TEST_F(ResultPaneTest, TheSpeakerAndTheAutomaticReadAloudSwitch) {
    frame();
    EXPECT_EQ(record(i18n::tr("SpeakerBtnTooltip")), nullptr) << "no read-aloud, nothing playing";
    view().read_aloud_available = true;
    frame();
    ASSERT_NE(record(i18n::tr("SpeakerBtnTooltip")), nullptr);
    EXPECT_FLOAT_EQ(record(i18n::tr("SpeakerBtnTooltip"))->rect.max.x, rect.max.x);
    click(i18n::tr("SpeakerBtnTooltip"));
    EXPECT_TRUE(queued<UiMessage::Speak>());
    // Either condition alone keeps the button: read-aloud being available, or speech still
    // playing. Its label changes while playing, so it has to be looked up by the other text.
    view().read_aloud_available = false;
    view().speaking = true;
    frame();
    EXPECT_NE(record(i18n::tr("SpeakerBtnPlayingTooltip")), nullptr) << "playing keeps it, with the stop text";

    const auto* box = record("Auto");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role, AccessRole::CheckBox);
    EXPECT_EQ(box->selected, false);
    click("Auto");
    ASSERT_TRUE(queued<UiMessage::SetAutoSpeak>());
    EXPECT_EQ(messages.front(), UiMessage(UiMessage::SetAutoSpeak{true}));
    // The test writes the setting itself, as the message only asks for the change. The message
    // carries the opposite of the stored value: off asks for true, on asks for false.
    view().settings.general.auto_speak_after_translation = true;
    click("Auto");
    // The front message is the new one, so messages from the click before are no longer in the
    // list.
    EXPECT_EQ(messages.front(), UiMessage(UiMessage::SetAutoSpeak{false}));
    EXPECT_EQ(record("Auto")->selected, true);
}

// While an answer streams in, the document's value follows it frame by frame (written again only
// from the paragraph that changed), and so it does when a paragraph before the last is replaced,
// paragraphs are dropped or the result is cleared.
TEST_F(ResultPaneTest, TheDocumentFollowsAGrowingAnswerAndEveryChangeOfItsParagraphs) {
    auto& paragraphs = view().result_paragraphs;
    const auto joined = [&] {
        std::string out;
        // The first paragraph is recognised by its address, which works because p is a reference
        // into the vector. An empty list never enters the loop, so front() is not called on it.
        for (const auto& p : paragraphs) out += (&p == &paragraphs.front() ? "" : "\n") + p;
        return out;
    };
    const auto expect_value = [&](const char* when) {
        frame();
        const auto* doc = view_record();
        // ASSERT leaves only this lambda, not the test, so the steps that follow still run after a
        // missing record.
        ASSERT_NE(doc, nullptr) << when;
        EXPECT_EQ(doc->value, joined()) << when;
    };
    paragraphs = {"Guten"};
    expect_value("the first piece");
    // A new paragraph starts after k = 6, 13, 20, 27 and 34. The stream therefore ends with six
    // paragraphs, enough for the replacement at index 1 and the cut to two.
    for (int k = 0; k < 40; ++k) {
        paragraphs.back() += " Morgen";
        if (k % 7 == 6) paragraphs.emplace_back("und");
        expect_value("streaming");
    }
    expect_value("a steady frame");
    paragraphs[1] = "ganz anders";
    expect_value("an earlier paragraph replaced");
    paragraphs.resize(2);
    expect_value("paragraphs dropped");
    paragraphs.clear();
    expect_value("cleared");
    paragraphs = {"neu"};
    expect_value("a new answer");
}

TEST_F(ResultPaneTest, TheViewReportsTheTranslationAsADocument) {
    view().result_paragraphs = {"one", "two"};
    frame();
    const auto* doc = view_record();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->label, "Translation");
    EXPECT_EQ(doc->value, "one\ntwo");
    // The view gives up 44 px above and 34 + 6 = 40 px below, so a pane 400 px high leaves it 316.
    EXPECT_FLOAT_EQ(doc->rect.min.y, rect.min.y + 44) << "under the target row and its gap";
    EXPECT_FLOAT_EQ(doc->rect.max.y, rect.max.y - 34 - 6) << "over the bottom bar";
}

TEST_F(ResultPaneTest, CtrlASelectsTheWholeTranslationAndCtrlCCopiesIt) {
    view().result_paragraphs = {"one", "two", "three"};
    focus_view();
    frame({KeyEvent{toolkit::Key::A, ctrl, true, false}});
    frame({toolkit::CopyEvent{}});
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied.back(), "one\ntwo\nthree");
    view().result_full_text = "one\n\ntwo\n\nthree";
    // The view is read-only, so a cut acts as a copy. It makes the second entry in copied, and the
    // count must stay at 2 through the rest of the test.
    frame({toolkit::CutEvent{}});
    EXPECT_EQ(copied.back(), "one\n\ntwo\n\nthree") << "the full text when the App has it";

    click(view_record()->rect.center());
    frame({toolkit::CopyEvent{}});
    EXPECT_EQ(copied.size(), 2u) << "a click ends the whole selection";

    frame({KeyEvent{toolkit::Key::A, ctrl, true, false}});
    frame({toolkit::TextEvent{"x"}});
    frame({toolkit::CopyEvent{}});
    EXPECT_EQ(copied.size(), 2u) << "typed text ends it";

    frame({KeyEvent{toolkit::Key::A, ctrl, true, false}});
    // Only the paragraph list changes here, while the full text stays as it was. That is enough to
    // end the selection, once a frame has drawn the new list.
    view().result_paragraphs.push_back("four");
    frame();
    frame({toolkit::CopyEvent{}});
    EXPECT_EQ(copied.size(), 2u) << "a changed text ends it";
}

TEST_F(ResultPaneTest, CtrlAOutsideTheFocusedViewSelectsNothing) {
    view().result_paragraphs = {"one"};
    frame();
    frame({KeyEvent{toolkit::Key::A, ctrl, true, false}});
    frame({toolkit::CopyEvent{}});
    EXPECT_TRUE(copied.empty());
}

TEST_F(ResultPaneTest, TheCachedBadgeTranslatesAgainOnlyWhenNoJobRuns) {
    view().result_cached = true;
    view().result_paragraphs = {"Bonjour"};
    view().result.job_state = JobState::Done;
    // A point on the badge, found by position: 6 px left of the button group at the right, and 17
    // px up, half the height of the 34 px bottom bar.
    const toolkit::Vec2 badge{rect.max.x - group_width() - 6, rect.max.y - 17};
    click(badge);
    EXPECT_TRUE(queued<UiMessage::RetranslateIgnoringCache>());
    view().result.job_state = JobState::Translating;
    click(badge);
    EXPECT_FALSE(queued<UiMessage::RetranslateIgnoringCache>());
}

TEST_F(ResultPaneTest, TheBusyDotsAskForAFrameEveryTenthOfASecond) {
    view().result.job_state = JobState::Translating;
    frame();
    // The second frame is the one checked, when the job has already been running for a frame. The
    // wait may be shorter than 0.1 s but not longer, and 1e-9 absorbs rounding.
    const auto out = frame();
    ASSERT_TRUE(out.repaint_after.has_value());
    EXPECT_LE(*out.repaint_after, 0.1 + 1e-9);
}

TEST_F(ResultPaneTest, AZeroWidthPaneAndAMixedResultDrawWithoutFailing) {
    use_local_provider();
    view().result_paragraphs = {"Hello", "\u0645\u0631\u062d\u0628\u0627", "Hello \u05e9\u05dc\u05d5\u05dd world"};
    view().result.direction_guessed = true;
    view().result.effective_target = "de";
    view().result_cached = true;
    view().result.job_state = JobState::Translating;
    // The first pane has no width. The second is 40 by 20 px, less than the 44 and 40 px its rows
    // take, so the view has no height left. With chip, note, badge and dots all wanted at once,
    // each size is drawn twice, the second time with the state the first left behind.
    for (const toolkit::Rect r : {toolkit::Rect{{20, 20}, {20, 420}}, toolkit::Rect{{20, 20}, {60, 40}}}) {
        rect = r;
        frame();
        frame();
        EXPECT_NE(view_record(), nullptr);
    }
}

}  // namespace
}  // namespace vellumary::main_window
