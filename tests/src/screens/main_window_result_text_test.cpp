/*
 * Tests how the result text is laid out, cached and painted, by drawing it frame after frame with
 * one ResultLayoutCache. The cache's counters of layouts, hashes and laid bytes show how much work
 * a frame did. The accessibility labels show which paragraphs were drawn, and the colours of the
 * painted vertices show where. Most tests first settle the view, note a counter, change one thing,
 * draw once and compare. The paragraphs, the view, the viewport and the theme are plain fixture
 * members that each frame reads afresh.
 */
#include "src/screens/main_window_result_text.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "src/display/toolkit/access.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::main_window {
namespace {

using toolkit::PointerButton;
using toolkit::PointerButtonEvent;
using toolkit::PointerMovedEvent;
using toolkit::Rect;
using toolkit::Ui;

constexpr Rect pane{{0, 0}, {400, 600}};
const std::string arabic = "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";  // مرحبا بالعالم
const std::string mixed = "Hello \u05E9\u05DC\u05D5\u05DD world";  // an English line with a Hebrew word

// Holds all that one drawing of the text needs. The view is the area the text is laid out in, and
// the viewport is the part of it that counts as visible, so a test scrolls by moving the viewport
// alone.
struct ResultTextFixture : ::testing::Test {
    double now = 0;
    std::vector<std::string> copied;
    // Declared after now and copied, since members are built in that order and the callbacks given
    // to the context here reach both through this.
    toolkit::Headless headless{[this] {
        toolkit::ContextOptions o;
        o.clock = [this] { return now; };
        o.write_clipboard = [this](const std::string& text) { copied.push_back(text); };
        return o;
    }()};
    std::vector<std::string> paragraphs;
    // Lives as long as the fixture and is handed over by pointer, so each frame meets what the one
    // before left in it.
    ResultLayoutCache cache;
    Rect view = pane;
    Rect viewport = pane;
    bool light = true;
    bool whole = false;
    // The id the area gives the first widget after the text.
    toolkit::Id after;

    void SetUp() override {
        // Without a system font lookup the text is measured with the installed fonts, not with
        // those of the machine. The rebuild follows the installation so that it covers the new
        // fonts.
        fonts_now().set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts_now());
        fonts_now().rebuild();
    }
    void frame(const std::function<void(Ui&)>& body, std::vector<toolkit::InputEvent> events = {}) {
        // Each frame moves the clock on by half a second, so input events sent in successive
        // frames are that far apart. settle() does not come through here and leaves the clock as
        // it is.
        now += 0.5;
        headless.frame(body, std::move(events));
    }

    toolkit::Fonts& fonts_now() { return headless.context().fonts(); }

    void draw(Ui& root) {
        Ui area = root.child(view, toolkit::Direction::TopDown);
        const ResultTextInput input{paragraphs, "Translation appears here...", view, &widgets::PEARL, &cache, light, whole};
        result_text(input, area, viewport);
        after = area.next_auto_id();
    }
    void show(std::vector<toolkit::InputEvent> events = {}) {
        frame([this](Ui& ui) { draw(ui); }, std::move(events));
    }
    void settle() { headless.settle([this](Ui& ui) { draw(ui); }); }

    [[nodiscard]] std::vector<toolkit::AccessRecord> labels() {
        std::vector<toolkit::AccessRecord> out;
        for (const auto& r : headless.context().access().records()) {
            if (r.role == toolkit::AccessRole::Label) out.push_back(r);
        }
        return out;
    }
    // Returns a pointer into the context's records, or null when the text was not drawn. Copy what
    // is needed from it before the next frame, which makes new records.
    [[nodiscard]] const toolkit::AccessRecord* label_of(std::string_view text) {
        for (const auto& r : headless.context().access().records()) {
            if (r.role == toolkit::AccessRole::Label && r.label == text) return &r;
        }
        return nullptr;
    }

    // The horizontal extent of every vertex painted in the colour.
    [[nodiscard]] std::pair<float, float> extent_of(toolkit::Rgba colour) {
        // Starts as an inverted range. If no vertex has the colour, lo stays above hi, and the
        // tests read that as nothing painted.
        float lo = std::numeric_limits<float>::infinity();
        float hi = -lo;
        const auto* data = headless.context().draw_data();
        for (int i = 0; i < data->CmdListsCount; ++i) {
            for (const auto& v : data->CmdLists[i]->VtxBuffer) {
                // The packed colours must be equal to the bit, so a vertex of the same hue with
                // another alpha does not count.
                if (v.col != colour.straight_abgr()) continue;
                lo = std::min(lo, v.pos.x);
                hi = std::max(hi, v.pos.x);
            }
        }
        return {lo, hi};
    }
    [[nodiscard]] toolkit::Rgba text_colour() { return headless.context().style().text_colour; }
    [[nodiscard]] toolkit::Rgba selection_colour() { return headless.context().style().selection_fill; }
};

std::vector<std::string> numbered(int n, std::string_view stem = "Paragraph ") {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(std::string(stem) + std::to_string(i));
    return out;
}

TEST_F(ResultTextFixture, AGrowingLastParagraphIsTheOnlyOneLaidOutAgain) {
    paragraphs = numbered(200);
    settle();
    ASSERT_EQ(cache.entries.size(), 200u);
    // The count after the first layouts is the base for all later checks: five pieces bring it to
    // first + 5, and the edit of paragraph 10 to first + 6, where it must stay.
    const auto first = cache.layouts;
    for (int piece = 0; piece < 5; ++piece) {
        paragraphs.back() += " more words";
        show();
        EXPECT_EQ(cache.layouts, first + static_cast<std::uint64_t>(piece) + 1) << "piece " << piece;
    }
    paragraphs[10] = "An earlier paragraph, edited";
    show();
    EXPECT_EQ(cache.layouts, first + 6) << "an edit lays out that paragraph alone";
    paragraphs.resize(150);
    show();
    EXPECT_EQ(cache.layouts, first + 6);
    EXPECT_EQ(cache.entries.size(), 150u) << "a shorter list drops the surplus";
    show();
    EXPECT_EQ(cache.layouts, first + 6) << "an unchanged text lays out nothing";
    paragraphs.clear();
    show();
    EXPECT_TRUE(cache.entries.empty()) << "a cleared result keeps no layouts";
    // A vector's clear() alone would keep its capacity, so this asks that the memory is given back
    // too.
    EXPECT_EQ(cache.entries.capacity(), 0u);
}

// An answer streaming into one long paragraph lays out its end, not the whole paragraph, at each
// piece; the pieces hold the paragraph's text in order, stand as tall as its rows laid whole, and
// only those in view are drawn.
TEST_F(ResultTextFixture, ALongParagraphThatGrowsLaysOutOnlyItsEnd) {
    std::string words;
    while (words.size() < 60'000) words += "Guten Morgen, Welt und alle, die darin wohnen. ";
    paragraphs = {"First", words};
    show();
    for (int piece = 0; piece < 20; ++piece) {
        // Each piece adds 25 bytes to a paragraph of at least 60,000. A full layout would add more
        // than 60,000 to laid_bytes, well over the 16,384 allowed, while laying out the end stays
        // below it.
        const auto before = cache.laid_bytes;
        paragraphs.back() += "noch mehr Worte im Strom ";
        show();
        EXPECT_LT(cache.laid_bytes - before, 16'384u) << "piece " << piece << " laid out the paragraph again";
    }
    const ParagraphLayout& entry = cache.entries.back();
    ASSERT_TRUE(entry.drawn() && entry.drawing->pieces);
    // Joining the text of the pieces must give back the paragraph byte for byte, which shows any
    // piece that was lost, doubled or out of order.
    std::string held;
    for (const auto& galley : entry.drawing->galleys) held += galley->job().text;
    EXPECT_EQ(held, paragraphs.back());
    // The reference is one layout of the whole paragraph with the same font size and the cache's
    // own width. Equal heights mean that no cut between pieces added or lost a row.
    const auto whole = toolkit::layout(fonts_now(), toolkit::LayoutJob::simple(paragraphs.back(), widgets::regular(RESULT_TEXT_SIZE),
                                                                          toolkit::placeholder_colour, cache.width));
    EXPECT_NEAR(entry.height, whole->size().y, 0.01f) << "the pieces wrap as the whole paragraph does";
    EXPECT_LT(labels().size(), 6u) << "only the pieces in view are drawn";
    // An insertion near the start shifts all text after it, so pieces kept from before would hold
    // the wrong text.
    paragraphs.back().insert(10, "edited ");
    show();
    held.clear();
    for (const auto& galley : cache.entries.back().drawing->galleys) held += galley->job().text;
    EXPECT_EQ(held, paragraphs.back()) << "an edit before the end lays the paragraph out again";
}

TEST_F(ResultTextFixture, AnEditOutOfViewIsLaidOutAgainWhetherOrNotItKeptItsLength) {
    paragraphs = numbered(300);
    viewport = {{0, 0}, {400, 300}};
    settle();
    ASSERT_EQ(label_of("Paragraph 150"), nullptr) << "the middle is out of view";
    const auto first = cache.layouts;
    // The text goes from 13 to 44 bytes. A paragraph out of view is not hashed in every frame, but
    // its length is compared in each, so one frame is enough.
    paragraphs[150] = "The middle paragraph, now longer than before";
    show();
    EXPECT_EQ(cache.layouts, first + 1) << "another length is seen at once";
    const float height = cache.entries[150].height;

    // The same length in the same buffer: found by its turn in the frames' rechecks.
    std::string& middle = paragraphs[150];
    // Replacing text by as many bytes keeps the string's buffer. Address and length then both look
    // unchanged, and only a hash of the content can show the edit.
    const char* bytes = middle.data();
    middle.replace(0, middle.size(), std::string(middle.size(), 'W'));
    ASSERT_EQ(middle.data(), bytes);
    // Enough frames for the moving window of rechecks to pass over the whole list once, wherever
    // it stands now. The loop stops at the frame that finds the edit.
    const std::size_t frames = paragraphs.size() / RECHECKED_PER_FRAME + 1;
    for (std::size_t i = 0; i < frames && cache.layouts == first + 1; ++i) show();
    EXPECT_EQ(cache.layouts, first + 2) << "within " << frames << " frames";
    EXPECT_GT(cache.entries[150].height, height) << "the wide letters wrap onto more lines";

    // And in view at once, before its turn comes.
    paragraphs[2].replace(0, paragraphs[2].size(), std::string(paragraphs[2].size(), 'x'));
    // Paragraphs in view are hashed in each frame, so an edit that keeps the length shows up in a
    // single one.
    show();
    EXPECT_EQ(cache.layouts, first + 3);
    EXPECT_NE(label_of(paragraphs[2]), nullptr);
}

TEST_F(ResultTextFixture, AFrameHashesTheSameFewParagraphsHoweverLongTheList) {
    constexpr int frames = 10;
    for (const int count : {200, 20000}) {
        paragraphs = numbered(count);
        // Starts the second, longer list with an empty cache, so that nothing is carried over from
        // the first.
        cache = {};
        settle();
        const auto before = cache.hashes;
        for (int piece = 0; piece < frames; ++piece) {
            paragraphs.back() += " more";
            show();
        }
        // The moving window, the paragraphs in view and the growing last one.
        const std::uint64_t per_frame = RECHECKED_PER_FRAME + labels().size() + 1;
        // The bound does not contain the length of the list, so 20,000 paragraphs may cost no more
        // hashes per frame than 200 with as many in view.
        EXPECT_LE(cache.hashes - before, frames * per_frame) << count << " paragraphs";
        // However the growing paragraph's hash is kept up to date, it must equal the hash of its
        // full text, or a later comparison would report a change that never happened.
        EXPECT_EQ(cache.entries.back().hash, widgets::text_hash(paragraphs.back()));
    }
}

TEST_F(ResultTextFixture, WidthThemeAndScaleDecideWhetherTheCacheHolds) {
    // The field is a number, not a bool, so that it can hold a value that matches neither theme.
    // The first frame therefore finds no fitting theme and builds the cache.
    EXPECT_EQ(ResultLayoutCache{}.light, 2) << "a fresh cache has no theme";
    paragraphs = numbered(20);
    settle();
    const auto first = cache.layouts;
    // The two steps lie on either side of the 0.01 px limit: 0.005 px is ignored, and the 0.02 px
    // that follow are not. Each rebuild lays out all 20 paragraphs, hence 20 and then 40.
    view.max.x -= 0.005f;
    show();
    EXPECT_EQ(cache.layouts, first) << "less than 0.01 px keeps the cache";
    view.max.x -= 0.02f;
    show();
    EXPECT_EQ(cache.layouts, first + 20) << "a wider change rebuilds it";
    light = false;
    show();
    EXPECT_EQ(cache.layouts, first + 40) << "a theme switch rebuilds it";
    EXPECT_EQ(cache.light, 0);
}

TEST_F(ResultTextFixture, AnEmptyResultShowsOnlyThePlaceholderInTheMutedColour) {
    settle();
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_TRUE(labels().empty());
    const auto [lo, hi] = extent_of(widgets::PEARL.text_muted);
    EXPECT_GE(lo, 0);
    EXPECT_LT(hi, 400);
    // This is the line that catches a missing placeholder. With nothing painted the range is
    // inverted and hi - lo is minus infinity, though both checks above would pass.
    EXPECT_GT(hi - lo, 50) << "the placeholder is painted";
}

TEST_F(ResultTextFixture, SkippedParagraphsTakeTheirHeightAndGapToAThirtySecondOfAPixel) {
    EXPECT_FLOAT_EQ(skipped_space(15), 23);
    // The gap of 8 px is added and the sum is rounded to 1/32 px: 17.3 + 8 = 25.3, times 32 is
    // 809.6, which becomes 810, or 25.3125 px. A paragraph without height still takes its gap.
    EXPECT_FLOAT_EQ(skipped_space(17.3f), 810.0f / 32);
    EXPECT_FLOAT_EQ(skipped_space(0), 8);
}

TEST_F(ResultTextFixture, ScrollingKeepsTheIdsOfTheShownParagraphsAndOfWhatFollows) {
    paragraphs = numbered(100);
    viewport = {{0, 0}, {400, 300}};
    settle();
    const auto* record = label_of("Paragraph 10");
    ASSERT_NE(record, nullptr);
    // The id is copied here because the record belongs to this frame and is looked up again after
    // each scroll.
    const toolkit::Id ten = record->id;
    const toolkit::Id following = after;
    EXPECT_EQ(label_of("Paragraph 60"), nullptr) << "paragraphs out of view are not drawn";

    viewport = {{0, 200}, {400, 500}};
    show();
    ASSERT_NE(label_of("Paragraph 10"), nullptr);
    // Other paragraphs are drawn before this one now, so its id must not depend on how many were
    // drawn. Otherwise focus and selection, which go by id, would jump to another paragraph on
    // scrolling.
    EXPECT_EQ(label_of("Paragraph 10")->id, ten);
    EXPECT_EQ(label_of("Paragraph 0"), nullptr);
    EXPECT_EQ(after, following);
    const float top = label_of("Paragraph 10")->rect.min.y;

    viewport = {{0, 2000}, {400, 2300}};
    show();
    EXPECT_EQ(label_of("Paragraph 10"), nullptr);
    EXPECT_EQ(after, following);
    const auto* later = label_of("Paragraph 90");
    ASSERT_NE(later, nullptr);
    // From paragraph 10 to 90 there are 80 steps of one height and one gap. Rounding to the
    // nearest 1/32 px is off by up to 1/64 px a step, at most 1.25 px in all, which the 1.5 px
    // allow for.
    EXPECT_NEAR(later->rect.min.y - top, 80 * (later->rect.height() + PARAGRAPH_SPACING), 1.5f)
        << "the skipped space keeps every paragraph where it would be";
}

TEST_F(ResultTextFixture, TheThreeKindsOfParagraphAreAlignedAndSelectableAsTheirDirectionSays) {
    paragraphs = {arabic};
    settle();
    auto [lo, hi] = extent_of(text_colour());
    EXPECT_GT(lo, 250) << "a right-to-left paragraph is right-aligned";
    EXPECT_NEAR(hi, 400, 2);
    ASSERT_NE(label_of(arabic), nullptr) << "reported with its logical text";

    // Digits, comma and space are not strong characters in the Unicode bidirectional algorithm.
    // The first strong letter decides, and here that is an Arabic one.
    paragraphs = {"12, " + arabic};
    show();
    show();
    std::tie(lo, hi) = extent_of(text_colour());
    EXPECT_GT(lo, 200) << "digits and punctuation first still make it right to left";

    paragraphs = {mixed};
    show();
    show();
    std::tie(lo, hi) = extent_of(text_colour());
    EXPECT_LT(lo, 5) << "a left-to-right paragraph with a Hebrew word stays left-aligned";

    paragraphs = {"Hello world"};
    show();
    show();
    std::tie(lo, hi) = extent_of(text_colour());
    EXPECT_LT(lo, 5);
    EXPECT_LT(hi, 150);
}

TEST_F(ResultTextFixture, ThePointerSelectsLeftToRightTextButNotRightToLeftText) {
    // Press, move and release each get a frame of their own, as the text sees the drag only
    // through the frames it is drawn in. The line is crossed from x = 1 to 395 of 400 px, so the
    // whole of it is taken.
    auto drag_and_copy = [&](float y) {
        show({PointerMovedEvent{{1, y}}});
        show({PointerButtonEvent{{1, y}, PointerButton::Primary, true, {}}});
        show({PointerMovedEvent{{395, y}}});
        show({PointerButtonEvent{{395, y}, PointerButton::Primary, false, {}}});
        show({toolkit::CopyEvent{}});
    };
    paragraphs = {"Hello world", mixed, arabic};
    settle();
    // Both heights are read before the first drag, while the records of the settled frame are
    // still there.
    const float mixed_y = label_of(mixed)->rect.center().y;
    const float arabic_y = label_of(arabic)->rect.center().y;
    drag_and_copy(label_of("Hello world")->rect.center().y);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied.back(), "Hello world");
    drag_and_copy(mixed_y);
    ASSERT_EQ(copied.size(), 2u) << "the mixed paragraph is selectable";
    // The expected text comes from the bidi code itself. With each measured text counting as 1 and
    // a limit of a million, nothing wraps, so the first line holds the whole paragraph in display
    // order.
    EXPECT_EQ(copied.back(), bidi::wrap_lines(mixed, 1e6f, [](std::string_view) { return 1.0f; }).front().visual)
        << "in display order";
    drag_and_copy(arabic_y);
    // An unchanged count also shows that the selection of the mixed paragraph has ended, since the
    // copy event would otherwise have copied it again.
    EXPECT_EQ(copied.size(), 2u) << "a right-to-left paragraph cannot be selected";
}

TEST_F(ResultTextFixture, TheWholeSelectionShowsItsBackgroundInAllThreeWays) {
    for (const std::string& text : {std::string("Hello world"), mixed, arabic}) {
        paragraphs = {text};
        whole = false;
        settle();
        auto [lo, hi] = extent_of(selection_colour());
        // An inverted range means that no vertex has the selection colour.
        EXPECT_GT(lo, hi) << text << ": no background without the selection";
        whole = true;
        show();
        std::tie(lo, hi) = extent_of(selection_colour());
        const auto text_extent = extent_of(text_colour());
        EXPECT_LE(lo, text_extent.first + 1) << text;
        EXPECT_GE(hi, text_extent.second - 1) << text;
        EXPECT_LT(hi - lo, 300) << text << ": as wide as the text, not the pane";
    }
}

TEST_F(ResultTextFixture, FiftyThousandParagraphsDrawOnlyTheVisibleOnes) {
    paragraphs = numbered(50000, "Line number ");
    viewport = {{0, 0}, {400, 600}};
    settle();
    EXPECT_EQ(cache.entries.size(), 50000u);
    EXPECT_LT(labels().size(), 40u);
    const auto first = cache.layouts;
    // The edit and the jump happen before the same frame. The last paragraph is not in view there,
    // yet its new length has it laid out, which is the 1 in the count below.
    paragraphs.back() += "!";
    viewport = {{0, 600000}, {400, 600600}};
    show();
    EXPECT_FALSE(labels().empty()) << "far down the list something is shown";
    // Entries keep their heights but not all their glyphs. A jump therefore costs one layout for
    // each paragraph shown, and none for those passed over.
    EXPECT_EQ(cache.layouts, first + 1 + labels().size())
        << "the changed paragraph, and those that came into view after their glyphs were let go";
}

// The text of the paragraphs that hold their glyphs.
std::size_t held_text(const ResultLayoutCache& cache, const std::vector<std::string>& paragraphs) {
    std::size_t held = 0;
    // One index serves both lists, so this needs a cache that was drawn from these very
    // paragraphs, with no more entries than there are paragraphs.
    for (std::size_t i = 0; i < cache.entries.size(); ++i) {
        if (cache.entries[i].drawn()) held += paragraphs[i].size();
    }
    return held;
}

TEST_F(ResultTextFixture, ALongAnswerHoldsTheGlyphsOfAFewScreenfulsFromItsFirstFrameOn) {
    // Each paragraph has 70 to 73 bytes, so the whole answer comes to about 437,000, and the 4,096
    // of a screenful are some 56 paragraphs.
    paragraphs = numbered(6000, "A paragraph of a long answer, which the view scrolls through, number ");
    viewport = {{0, 0}, {400, 600}};
    const std::size_t screenful = 4096;  // far more than 600 px of these paragraphs
    show();
    EXPECT_LE(held_text(cache, paragraphs), HELD_LAID_BYTES + screenful) << "within the first frame";
    settle();
    // Heights may be estimated while the view is still settling. Afterwards each one must have
    // been measured, even where the glyphs are no longer held.
    EXPECT_TRUE(std::ranges::none_of(cache.entries, [](const ParagraphLayout& e) { return e.estimated; }));
    EXPECT_LE(held_text(cache, paragraphs), HELD_LAID_BYTES + screenful);
    viewport = {{0, 40000}, {400, 40600}};
    show();
    // The frame that scrolls is allowed one screenful more than a settled one.
    EXPECT_LE(held_text(cache, paragraphs), HELD_LAID_BYTES + 2 * screenful) << "after a scroll";
    EXPECT_FALSE(labels().empty());
}

TEST_F(ResultTextFixture, AZeroWidthPaneStillLaysEveryKindOut) {
    // Only the layout width becomes zero while the viewport stays as it was, so the paragraphs
    // still count as visible and go through layout. The list has one of each direction and an
    // empty one.
    view = {{0, 0}, {0, 600}};
    paragraphs = {"Hello world", mixed, arabic, ""};
    settle();
    ASSERT_EQ(cache.entries.size(), 4u);
    for (const auto& entry : cache.entries) EXPECT_GE(entry.height, 0);
    paragraphs.clear();
    // With the list empty, this last frame draws the placeholder at zero width too.
    show();
}

}  // namespace
}  // namespace vellumary::main_window
