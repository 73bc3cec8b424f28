// The main screen's measuring rules: the cards by window size, the local-server notice by state,
// the update notice, the header's middle area, the picker's popup and the Ctrl+M rule.
#include "src/screens/main_window.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/i18n/i18n.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary {
namespace {

using namespace main_window;
using toolkit::Rect;

// With the origin at 0,0 the far corner equals the size, so expected coordinates read as distances
// from the window's top left.
Rect window(float width, float height) { return {{0, 0}, {width, height}}; }

// The cards get the window's width less 40, and they need 720 of it to stand side by side. The
// body starts at 64 and ends 12 above the footer, which lies 54 above the window's bottom. At 800
// x 640 the footer is at 586, which leaves 586 - 12 - 64 = 510 for the body.
TEST(MainWindowLayout, CardsByWindowSize) {
    struct Case {
        // blocks is the height the notices take out of the body, their gap included.
        float width, height, blocks;
        toolkit::Vec2 card;
        bool stacked;
        // total counts the notices too: with blocks at 70 the card shrinks to 440 while total
        // stays 510. At 420 x 380 the body has 250, and half of it after the gap would be 103, so
        // the minimum of 194 applies and total becomes 432, more than the body can show.
        float total, footer_top;
    };
    const Case cases[] = {
        // Side by side: (W - 44) / 2 wide, the whole height left.
        {800, 640, 0, {(760 - 44) / 2.0f, 640 - 54 - 12 - 64}, false, 640 - 54 - 12 - 64, 586},
        {760, 640, 0, {(720 - 44) / 2.0f, 510}, false, 510, 586},
        // One point narrower stacks them, each half of what is left after the gap.
        {759, 640, 0, {719, (510 - 44) / 2.0f}, true, 510, 586},
        // A notice of 70 (58 + 12) takes its height from the cards.
        {800, 640, 70, {358, 440}, false, 510, 586},
        // The smallest window: the cards stay at 194 and the body grows past its area.
        {420, 380, 0, {380, 194}, true, 2 * 194 + 44, 326},
        // The footer stays at least 76 below the top.
        {420, 100, 0, {380, 194}, true, 2 * 194 + 44, 76},
        {3840, 2160, 0, {(3800 - 44) / 2.0f, 2160 - 130}, false, 2160 - 130, 2106},
    };
    for (const Case& c : cases) {
        const CardLayout layout = card_layout(window(c.width, c.height), c.blocks);
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_FLOAT_EQ(layout.card_size.x, c.card.x) << what;
        EXPECT_FLOAT_EQ(layout.card_size.y, c.card.y) << what;
        EXPECT_EQ(layout.stacked, c.stacked) << what;
        EXPECT_FLOAT_EQ(layout.total_height, c.total) << what;
        EXPECT_FLOAT_EQ(layout.footer_top, c.footer_top) << what;
        EXPECT_FLOAT_EQ(layout.body_top, 64) << what;
        // In the window 100 high the footer is held at 76, so body_bottom is 64 and meets
        // body_top: the body is empty but not negative.
        EXPECT_FLOAT_EQ(layout.body_bottom, c.footer_top - 12) << what;
    }
}

// For layouts that depend on measured text. The language is fixed because the tests measure
// English labels, such as Retry, and compare them with what the layout makes of its own.
class Measured : public testing::Test {
protected:
    void SetUp() override {
        i18n::set_language("en");
        auto& fonts = headless.context().fonts();
        // Without a system lookup the widths come from the installed fonts and not from what the
        // machine has. rebuild() comes last, after the fonts are in place and before a test
        // measures.
        fonts.set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts);
        fonts.rebuild();
    }
    toolkit::Fonts& fonts() { return headless.context().fonts(); }
    toolkit::Headless headless;
};

// Builds a view in which a notice can appear: the provider is selected, the check has finished and
// there are enough rows to include the local server's. The tests then spoil one of these
// conditions at a time.
ProvidersView ollama_view(std::string url, OllamaCheck report) {
    ProvidersView view;
    view.rows.resize(9);
    view.provider_id = "Ollama";
    view.ollama_server_url = std::move(url);
    view.ollama_check.value = OllamaCheckState::Checked{std::move(report)};
    return view;
}

OllamaCheck answered(std::vector<std::string> models) {
    OllamaCheck report;
    report.version = "0.5.1";
    report.installed = true;
    for (auto& name : models) report.models.push_back({std::move(name), VisionSupport::Undetermined});
    return report;
}

// Differs from answered() in leaving version and models at their defaults. installed then
// separates a server that is merely stopped from one that is not there.
OllamaCheck unanswered(bool installed) {
    OllamaCheck report;
    report.installed = installed;
    return report;
}

TEST(OllamaNotice, EveryStateGivesItsTitleDetailAndButtons) {
    i18n::set_language("en");
    struct Case {
        const char* what;
        ProvidersView view;
        std::optional<std::string> title;
        std::optional<std::string> detail;
        // Action numbers of the two buttons; 255 stands for no button, and for rows without a
        // notice it is not compared.
        uint8_t first, second;
    };
    ProvidersView downloading = ollama_view("http://127.0.0.1:11434", answered({"llama3:8b"}));
    // The 42 comes back in the detail as 42%. The title and the button stay those of the missing
    // model while the download runs.
    downloading.ollama_pull = OllamaPullState::Running{"qwen3", std::nullopt, 42, 7};
    ProvidersView not_checked = ollama_view("http://127.0.0.1:11434", unanswered(true));
    // Replaces the finished report, so the view has no result to judge and no notice may show yet.
    not_checked.ollama_check.value = OllamaCheckState::Checking{3};
    // This view and few_rows would both give the not-installed notice but for one change each, so
    // its absence can be put down to that change.
    ProvidersView other_provider = ollama_view("http://127.0.0.1:11434", unanswered(false));
    other_provider.provider_id = "OpenAI";
    ProvidersView few_rows = ollama_view("http://127.0.0.1:11434", unanswered(false));
    few_rows.rows.resize(4);
    const Case cases[] = {
        {"the model is installed", ollama_view("http://127.0.0.1:11434", answered({"qwen3"})), std::nullopt, std::nullopt, 255, 255},
        {"installed with its tag", ollama_view("http://127.0.0.1:11434", answered({"qwen3:latest"})), std::nullopt, std::nullopt,
         255, 255},
        {"the model is missing", ollama_view("http://127.0.0.1:11434", answered({"llama3:8b"})),
         "The AI model \"qwen3\" is not downloaded yet (a few GB, only once).", std::nullopt, 2, 255},
        {"missing while it downloads", downloading, "The AI model \"qwen3\" is not downloaded yet (a few GB, only once).",
         "Downloading Ollama\u2026 42%", 2, 255},
        {"not running", ollama_view("http://localhost:11434", unanswered(true)),
         "Ollama is installed but not running (http://localhost:11434).", std::nullopt, 1, 255},
        {"not installed", ollama_view("http://127.0.0.1:11434", unanswered(false)),
         std::string(i18n::tr("OllamaBannerNotInstalled")), std::nullopt, 0, 255},
        {"a remote server that does not answer", ollama_view("http://gpu.example.org:11434", unanswered(false)),
         i18n::tr_args("ErrOllamaUnreachable", {"http://gpu.example.org:11434"}), std::nullopt, 1, 3},
        {"no check result yet", not_checked, std::nullopt, std::nullopt, 255, 255},
        {"another provider", other_provider, std::nullopt, std::nullopt, 255, 255},
        {"without the local server's row", few_rows, std::nullopt, std::nullopt, 255, 255},
    };
    for (const Case& c : cases) {
        const auto notice = ollama_notice(c.view, "qwen3");
        // Stops the test on a mismatch, so the lines below dereference notice and c.title just
        // when both hold a value.
        ASSERT_EQ(notice.has_value(), c.title.has_value()) << c.what;
        if (!notice) continue;
        EXPECT_EQ(notice->title, *c.title) << c.what;
        EXPECT_EQ(notice->detail, c.detail) << c.what;
        EXPECT_EQ(notice->first.action, c.first) << c.what;
        EXPECT_EQ(notice->second.action, c.second) << c.what;
    }
}

TEST_F(Measured, TheOllamaBannerPutsItsButtonsBesideOnlyWithRoom) {
    const auto notice = ollama_notice(ollama_view("http://gpu.example.org:11434", unanswered(false)), "qwen3");
    const float buttons = widgets::label_width(fonts(), "Retry", 16) + 8 + widgets::label_width(fonts(), "Preferences", 16) + 8;
    // The 24 is the banner's horizontal frame, and 160 is the least text width that keeps the
    // buttons beside. One point less moves them below, and the text then wraps at the whole inner
    // width.
    const float wide = 24 + buttons + 160;  // exactly room for 160 beside the buttons
    const OllamaBannerLayout beside = measure_ollama(fonts(), wide, notice);
    EXPECT_TRUE(beside.buttons_beside);
    EXPECT_FLOAT_EQ(beside.wrap_width, 160);
    // Beside the text, the row is as high as the taller of the title and a 34 px button. Below it,
    // the heights add up with a gap of 8, as checked further down.
    EXPECT_FLOAT_EQ(beside.row_height, std::max(beside.title_height, 34.0f));
    EXPECT_FLOAT_EQ(beside.height, std::ceil(24 + beside.row_height));
    const OllamaBannerLayout below = measure_ollama(fonts(), wide - 1, notice);
    EXPECT_FALSE(below.buttons_beside);
    EXPECT_FLOAT_EQ(below.wrap_width, wide - 1 - 24);
    EXPECT_FLOAT_EQ(below.row_height, below.title_height + 8 + 34);
    EXPECT_FALSE(measure_ollama(fonts(), 700, std::nullopt).title.has_value());
}

// 58 is the minimum height: an empty message and a single line both give it. Wrapped text grows
// past it and is rounded up to a whole pixel.
TEST_F(Measured, PromptHeights) {
    EXPECT_FLOAT_EQ(prompt_height(fonts(), 700, "Continue", ""), 58);
    EXPECT_FLOAT_EQ(prompt_height(fonts(), 700, "Continue", "Send it?"), 58);  // one line at 13 px
    const float narrow = prompt_height(fonts(), 1, "Continue", "Send this long document to the provider now?");
    EXPECT_GT(narrow, 58);  // wrapped at width 1, one word a line
    EXPECT_EQ(narrow, std::ceil(narrow));
}

TEST(UpdateBanner, TheDownloadButtonOnlyWithALink) {
    i18n::set_language("en");
    const auto without = update_banner_buttons(std::nullopt);
    // Asserted and not just expected, since indexing past the end of the vector would be
    // undefined. With a link the download button goes in front and Later moves to index 1.
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].label, "Later");
    EXPECT_EQ(without[0].style, widgets::ButtonStyle::Secondary);
    EXPECT_EQ(without[0].message, UiMessage{UiMessage::DismissUpdate{}});
    const auto with = update_banner_buttons("https://example.org/download");
    ASSERT_EQ(with.size(), 2u);
    EXPECT_EQ(with[0].label, "Open download page");
    EXPECT_EQ(with[0].style, widgets::ButtonStyle::Primary);
    EXPECT_EQ(with[0].message, UiMessage{UiMessage::OpenUpdate{}});
    EXPECT_EQ(with[1].label, "Later");
}

TEST_F(Measured, UpdateNoticeMeasuring) {
    UpdateNotice notice{"2.2.0", "2.1.21", std::nullopt, std::nullopt};
    // buttons_beside has three values: NO_UPDATE_BANNER without a notice, 1 for beside and 0 for
    // below. It must not be read as a plain bool.
    EXPECT_EQ(measure_update(fonts(), 700, 800, std::nullopt).buttons_beside, NO_UPDATE_BANNER);
    const UpdateBannerLayout wide = measure_update(fonts(), 1000, 1040, notice);
    EXPECT_EQ(wide.buttons_beside, 1);
    EXPECT_FLOAT_EQ(wide.notes_height, 0);
    EXPECT_FLOAT_EQ(wide.height, std::ceil(38 + std::max(wide.text_height, 34.0f)));
    const UpdateBannerLayout narrow = measure_update(fonts(), 200, 240, notice);
    EXPECT_EQ(narrow.buttons_beside, 0);
    // The same 38 frames the banner both ways: it is taken from the wrap width here, 200 - 38 =
    // 162, and added to the height above.
    EXPECT_FLOAT_EQ(narrow.wrap_width, 200 - 38);
    EXPECT_FLOAT_EQ(narrow.row_height, narrow.text_height + 12 + 34);

    std::string notes;
    for (int i = 0; i < 20; ++i) notes += "Line " + std::to_string(i) + "\n";
    notice.notes = notes;
    // Measured at width 1000 so that the sample cannot wrap and its height is that of one line.
    const float line = widgets::wrapped_text(fonts(), "Line 0", widgets::regular(13), 1000)[0].galley->size().y;
    // The notes may show three lines at 720 in a 760 window and two just below that, the same step
    // at which the cards stack. Twenty lines exceed either limit, so the limit and not the text
    // sets the height.
    const UpdateBannerLayout three = measure_update(fonts(), 720, 760, notice);
    const UpdateBannerLayout two = measure_update(fonts(), 719, 759, notice);
    EXPECT_NEAR(three.notes_height, std::ceil(3 * line), 1);
    EXPECT_NEAR(two.notes_height, std::ceil(2 * line), 1);
    // Notes add 25 between the row and themselves. Without notes neither that nor their height is
    // counted, as the wide layout above shows.
    EXPECT_FLOAT_EQ(three.height, std::ceil(38 + three.row_height + 25 + three.notes_height));
    // A megabyte of notes keeps the banner's height; the notes scroll.
    std::string megabyte;
    while (megabyte.size() < (1u << 20)) megabyte += "release notes of a long list ";
    notice.notes = megabyte;
    EXPECT_LE(measure_update(fonts(), 720, 760, notice).notes_height, std::ceil(3 * line) + 1);
    // Text shorter than the limit takes its own height, so no empty lines are reserved.
    notice.notes = "One line";
    EXPECT_NEAR(measure_update(fonts(), 720, 760, notice).notes_height, std::ceil(line), 1);
}

// kind stays empty without a notice, while a notice with empty text still keeps its kind and the
// minimum height of 66.
TEST_F(Measured, ErrorNoticeMeasuring) {
    EXPECT_FALSE(measure_error(fonts(), 700, std::nullopt).kind.has_value());
    const ErrorNoticeLayout empty = measure_error(fonts(), 700, StatusNotice{1, "", ""});
    EXPECT_EQ(empty.kind, 1);
    EXPECT_FLOAT_EQ(empty.height, 66);
    const ErrorNoticeLayout address = measure_error(fonts(), 700, StatusNotice{2, "Allow access", "settings://a11y"});
    EXPECT_EQ(address.address, "settings://a11y");
    // The first word has no place to break in 10000 letters, so it has to be split inside for the
    // notice to grow with it.
    const ErrorNoticeLayout huge = measure_error(fonts(), 700, StatusNotice{0, std::string(10000, 'w') + " end", ""});
    EXPECT_GT(huge.height, 66 + 13);
    EXPECT_EQ(huge.height, std::ceil(huge.height));
}

TEST(HeaderPlan, TheMiddleAreaDropsTaglineThenByThenNameThenLogo) {
    const float by = 14, badge = 120, tag = 110;
    struct Case {
        float free;
        MakerBlock maker;
        bool tagline;
    };
    // The maker block at full width: 14 + 6 + 120 = 140. The tagline needs its own 110 and 16
    // more, so it appears from 266 and is gone at 265.
    const float full = by + 6 + badge;
    // The maker block is chosen first and the tagline gets what remains. At 120 + 110 + 16 = 246
    // the tagline would fit beside the badge, but the full block fits too and wins, which leaves
    // too little for the tagline.
    const Case cases[] = {
        {full + tag + 16, MakerBlock::Full, true},
        {full + tag + 15, MakerBlock::Full, false},
        {full, MakerBlock::Full, false},
        {full - 1, MakerBlock::Badge, false},
        {badge, MakerBlock::Badge, false},
        {badge + tag + 16, MakerBlock::Full, false},
        {badge - 1, MakerBlock::Logo, false},
        {46, MakerBlock::Logo, false},
        {45, MakerBlock::Nothing, false},
        {0, MakerBlock::Nothing, false},
    };
    for (const Case& c : cases) {
        const HeaderPlan plan = header_plan(c.free, by, badge, tag);
        EXPECT_EQ(plan.maker, c.maker) << c.free;
        EXPECT_EQ(plan.tagline, c.tagline) << c.free;
    }
    // With a short tagline the logo alone may keep it.
    EXPECT_TRUE(header_plan(46 + 10 + 16, by, badge, 10).tagline);
}

// Stacked cards put the centre in the middle of the gap: x is 20 + 150 = 170 and y is 100 + 200 +
// 22 = 322. Side by side, x is 20 + 300 + 22 = 342.
TEST(SwapButton, ItsCentreBetweenTheCards) {
    EXPECT_EQ(swap_centre({20, 100}, {300, 200}, 44, true), (toolkit::Vec2{170, 322}));
    EXPECT_EQ(swap_centre({20, 100}, {300, 100}, 44, false), (toolkit::Vec2{342, 163}));  // below 122: y + 63
    // For taller cards y is midway between 63 below the card's top and 59 above its bottom: (163 +
    // 341) / 2 = 252. Those two bounds meet at a height of 122, which is why shorter cards use the
    // upper one alone.
    EXPECT_EQ(swap_centre({20, 100}, {300, 300}, 44, false), (toolkit::Vec2{342, (163 + 341) / 2.0f}));
}

TEST(ModelPicker, ThePopupsPlace) {
    const Rect screen = window(800, 640);
    // The list height is worked out first and handed to picker_rect(), so both calls must get the
    // same screen rectangle.
    const auto list = [](Rect on, float content) { return picker_list_height(on, content); };
    // No anchor: centred at the top, one 40 px row at least, 92 for the frame.
    EXPECT_EQ(picker_rect(screen, std::nullopt, list(screen, 0)), (Rect{{230, 19}, {570, 151}}));
    // Ten rows at most.
    EXPECT_FLOAT_EQ(picker_rect(screen, std::nullopt, list(screen, 50 * 40)).height(), 400 + 92);
    // Below that, as tall as what the list holds: two rows and a load link under them.
    EXPECT_FLOAT_EQ(list(screen, 2 * 40 + 24), 104);
    EXPECT_FLOAT_EQ(picker_rect(screen, std::nullopt, list(screen, 2 * 40 + 24)).height(), 104 + 92);
    // An anchor near the bottom opens the popup above it.
    const Rect anchor{{600, 560}, {700, 580}};
    // Three rows make the popup 120 + 92 = 212 high, which does not fit under an anchor ending at
    // 580 in a 640 window. Its left edge cannot stay at 600 either, as 600 + 340 passes the right
    // side, so it moves to 800 - 12 - 340 = 448.
    const Rect above = picker_rect(screen, anchor, list(screen, 3 * 40));
    EXPECT_FLOAT_EQ(above.max.y, 560 - 6);
    EXPECT_FLOAT_EQ(above.min.x, 800 - 12 - 340);
    // A tiny window: the width stays 200, the rows shrink to one.
    const Rect tiny = picker_rect(window(100, 150), std::nullopt, list(window(100, 150), 9 * 40));
    EXPECT_FLOAT_EQ(tiny.width(), 200);
    // picker_width() has to agree with the rectangle's own width, including here, where the
    // minimum is wider than the window.
    EXPECT_FLOAT_EQ(picker_width(window(100, 150)), 200);
    EXPECT_FLOAT_EQ(tiny.height(), 40 + 92);
    // A content area 380 px high shows 6 rows.
    EXPECT_FLOAT_EQ(list(window(800, 380), 25 * 40), 240);
}

}  // namespace
}  // namespace vellumary
