// Shaped text in the real application's main window on the private display: an answer in many
// scripts streamed by a loopback provider, read back from the result view's galleys (glyph ids
// against HarfBuzz, no replacement glyph, emoji sequences whole) and from the window's pixels
// (emoji in their own colours, a red heart red), and the main screen shown in Arabic, Hindi and Thai.
#include <gtest/gtest.h>
#include <harfbuzz/hb.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/runs.h"
#include "src/display/toolkit/shaper.h"
#include "src/display/toolkit/text.h"
#include "src/display/widgets/text_layout.h"
#include "src/screens/main_window_result_text.h"
#include "support/app_window.h"
#include "support/loopback_server.h"
#include "support/scripted_provider.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using toolkit::Fonts;
using toolkit::Galley;
using toolkit::PlacedGlyph;
using toolkit::Rect;

constexpr std::size_t ollama_row = 4;
constexpr char32_t replacement_character = 0xFFFD;

const std::string arabic_word = "\u0645\u0631\u062d\u0628\u0627";
const std::string grinning = "\U0001F600";
const std::string thumbs_up = "\U0001F44D\U0001F3FD";
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
// A heart is text by default: U+FE0F asks for its emoji.
const std::string red_heart = "\u2764\uFE0F";
// The answer as it streams: the Arabic word and both emoji sequences are cut between pieces, so
// the last layout must shape them whole again; the smiling face stands among right-to-left words.
const std::vector<std::string> pieces = {
    "Hello to everyone here: ",
    "\u0645\u0631\u062d",
    "\u0628\u0627 \U0001F600 \u05e9\u05dc\u05d5\u05dd, \u0928\u092e\u0938\u094d\u0924\u0947 ",
    "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a \u4f60\u597d\u4e16\u754c ",
    "\U0001F44D",
    "\U0001F3FD \U0001F468\u200D\U0001F469",
    "\u200D\U0001F467 and goodbye \u2764\uFE0F.",
};

[[nodiscard]] std::uint32_t script_of(char32_t c) {
    return static_cast<std::uint32_t>(hb_unicode_script(hb_unicode_funcs_get_default(), c));
}

// Every glyph of the galley, in display order row by row.
[[nodiscard]] std::vector<PlacedGlyph> glyphs_of(const Galley& galley) {
    std::vector<PlacedGlyph> out;
    for (const auto& row : galley.rows()) out.insert(out.end(), row.glyphs.begin(), row.glyphs.end());
    return out;
}

// Where a glyph stands on the screen, its galley drawn at `origin`, with a little room around.
[[nodiscard]] Rect glyph_box(const Galley& galley, toolkit::Vec2 origin, const PlacedGlyph& g) {
    for (const auto& row : galley.rows()) {
        if (row.byte_begin <= g.byte && g.byte < row.byte_end) {
            return Rect{{origin.x + g.x, origin.y + row.rect.min.y}, {origin.x + g.x + g.advance, origin.y + row.rect.max.y}}.expand(2);
        }
    }
    return {};
}

// The glyphs drawing text[begin, end), in display order.
[[nodiscard]] std::vector<PlacedGlyph> glyphs_within(const Galley& galley, std::size_t begin, std::size_t end) {
    std::vector<PlacedGlyph> out;
    for (const auto& g : glyphs_of(galley)) {
        if (g.byte >= begin && g.byte_end <= end) out.push_back(g);
    }
    return out;
}

[[nodiscard]] std::vector<std::uint32_t> ids(const std::vector<PlacedGlyph>& glyphs) {
    std::vector<std::uint32_t> out;
    for (const auto& g : glyphs) out.push_back(g.glyph);
    return out;
}

// What HarfBuzz gives text[begin, end) as one run in the font and at the level the galley drew it
// with, the text around it read as context.
[[nodiscard]] std::vector<std::uint32_t> harfbuzz_ids(Fonts& fonts, const PlacedGlyph& like, float size,
                                                      std::string_view text, std::size_t begin, std::size_t end) {
    const toolkit::ShapingFont* face = fonts.face(like.font, size);
    if (face == nullptr) return {};
    std::size_t at = begin;
    const toolkit::TextRun run{begin, end, script_of(toolkit::decode_utf8(text, at)), like.level, like.font};
    toolkit::Shaper shaper;
    std::vector<toolkit::ShapedGlyph> shaped;
    shaper.shape(*face, text, run, shaped);
    std::vector<std::uint32_t> out;
    for (const auto& g : shaped) out.push_back(g.glyph);
    return out;
}

// The letters of a word each shaped alone, in the word's display order.
[[nodiscard]] std::vector<std::uint32_t> letters_alone(Fonts& fonts, const PlacedGlyph& like, float size,
                                                       const std::string& word) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t begin = i;
        (void)toolkit::decode_utf8(word, i);
        const std::string letter = word.substr(begin, i - begin);
        const auto shaped = harfbuzz_ids(fonts, like, size, letter, 0, letter.size());
        out.insert(out.end(), shaped.begin(), shaped.end());
    }
    if (like.right_to_left()) std::ranges::reverse(out);
    return out;
}

// The glyphs that stand for a character no font holds: none at all, or a font's replacement glyph.
[[nodiscard]] std::vector<std::string> replacement_glyphs(Fonts& fonts, const Galley& galley, float size) {
    std::vector<std::string> found;
    for (const auto& g : glyphs_of(galley)) {
        const toolkit::ShapingFont* face = g.font == Fonts::missing ? nullptr : fonts.face(g.font, size);
        const bool replaced = face == nullptr || g.glyph == 0 ||
                              (face->glyph_of(replacement_character) != 0 && g.glyph == face->glyph_of(replacement_character));
        if (replaced) found.push_back(galley.job().text.substr(g.byte, g.byte_end - g.byte));
    }
    return found;
}

// The stretches of a text written in one script, the marks within them included.
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};
[[nodiscard]] std::vector<Stretch> stretches_of(std::string_view text, std::uint32_t script) {
    std::vector<Stretch> out;
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const std::uint32_t s = script_of(toolkit::decode_utf8(text, i));
        const bool inside = s == script || (open && s == static_cast<std::uint32_t>(HB_SCRIPT_INHERITED));
        if (inside && !open) open = at;
        if (!inside && open) out.push_back({*std::exchange(open, std::nullopt), at});
    }
    if (open) out.push_back({*open, text.size()});
    return out;
}

class ShapedTextWindow : public testing::Test, protected test::WindowedApp {
protected:
    void TearDown() override {
        provider.stop();
        app.reset();
        window.reset();
        server.stop();
        i18n::set_language("en");
    }

    // The main screen in the interface language, with the loopback provider as the current one.
    void open(std::string_view language) {
        server.start();
        const std::string error = open_app(test::top_left_window(), [&](StartupRecord& start, AppServices&) {
            start.view_state.interface_choice = i18n::language_index(language);
            auto& providers = start.view_state.settings.providers;
            providers.provider_id = "Ollama";
            providers.ollama_server_url = server.url("");
            providers.rows[ollama_row].model = "model-1";
        });
        ASSERT_EQ(error, "");
        window->keep_frame_pixels(true);
        pump([] { return false; }, 300ms);
    }

    // A few frames more, so that the atlas holds every new glyph and the pixels are final.
    void settle() {
        for (int i = 0; i < 12; ++i) window->step(*app, false);
    }

    [[nodiscard]] std::string shown() const {
        std::string out;
        for (const auto& p : app->view_state.result_paragraphs) out += p;
        return out;
    }

    // Streams the pieces one by one, each waited for on the screen, then ends the answer.
    void stream_answer() {
        app->view_state.source_text = "Hello";
        app->start_translation(window->context(), true, false, false, false);
        ASSERT_TRUE(pump([&] { return provider.requests() == 1; }, 20s));
        std::string expected;
        for (const auto& piece : pieces) {
            expected += piece;
            provider.send(0, test::sse_piece(piece));
            ASSERT_TRUE(pump([&] { return shown() == expected; }, 10s)) << "shown: \"" << shown() << "\"";
        }
        provider.send(0, "");
        ASSERT_TRUE(pump([&] { return app->view_state.result.job_state == JobState::Done; }, 10s));
        settle();
    }

    [[nodiscard]] const main_window::ResultLayoutCache* result_layouts() {
        // The key the result view keeps its paragraph layouts under.
        return window->context().memory().get<main_window::ResultLayoutCache>(toolkit::Id::make("result-layout").with("result"));
    }
    [[nodiscard]] const toolkit::AccessRecord* record_of(toolkit::AccessRole role) const {
        for (const auto& r : window->context().access().records()) {
            if (r.role == role) return &r;
        }
        return nullptr;
    }

    // The red, green and blue of each pixel of a part of the last frame.
    [[nodiscard]] std::vector<std::array<int, 3>> pixels_in(Rect part) const {
        const int x = static_cast<int>(part.min.x);
        const int y = static_cast<int>(part.min.y);
        const auto rgba = window->read_pixels(x, y, static_cast<int>(part.max.x) - x, static_cast<int>(part.max.y) - y);
        std::vector<std::array<int, 3>> out;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) out.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
        return out;
    }
    // The most saturated pixel: the highest max(r, g, b) - min(r, g, b).
    [[nodiscard]] int saturation(Rect part) const {
        int most = 0;
        for (const auto& p : pixels_in(part)) most = std::max(most, std::ranges::max(p) - std::ranges::min(p));
        return most;
    }
    // The lightest pixel: the highest min(r, g, b).
    [[nodiscard]] int lightest(Rect part) const {
        int most = 0;
        for (const auto& p : pixels_in(part)) most = std::max(most, std::ranges::min(p));
        return most;
    }
    // Pixels far from the part's commonest colour: the ink of text or an icon.
    [[nodiscard]] int ink(Rect part) const {
        const auto px = pixels_in(part);
        std::map<std::array<int, 3>, int> counts;
        for (const auto& p : px) ++counts[p];
        if (counts.empty()) return 0;
        const auto& common = std::ranges::max_element(counts, {}, [](const auto& c) { return c.second; })->first;
        const int base = common[0] + common[1] + common[2];
        return static_cast<int>(std::ranges::count_if(px, [&](const auto& p) { return std::abs(p[0] + p[1] + p[2] - base) > 150; }));
    }

    test::LoopbackServer server;
    test::ScriptedProvider provider{server};
};

TEST_F(ShapedTextWindow, AStreamedAnswerInManyScriptsIsShapedWholeAndItsEmojiAreInColour) {
    open("en");
    stream_answer();
    const auto* layouts = result_layouts();
    ASSERT_NE(layouts, nullptr);
    ASSERT_EQ(layouts->entries.size(), 1u);
    ASSERT_TRUE(layouts->entries[0].drawn());
    const main_window::ParagraphDrawing& drawing = *layouts->entries[0].drawing;
    ASSERT_EQ(drawing.galleys.size(), 1u) << "a left-to-right paragraph is one galley of joined lines";
    const Galley& galley = *drawing.galleys[0];
    Fonts& fonts = window->context().fonts();
    const float size = main_window::RESULT_TEXT_SIZE;

    EXPECT_FALSE(galley.has_missing_glyphs());
    EXPECT_FALSE(drawing.missing_glyphs);
    EXPECT_EQ(replacement_glyphs(fonts, galley, size), std::vector<std::string>{});

    // The Arabic word is drawn joined, as HarfBuzz shapes it in its text, not letter by letter.
    const std::size_t word = galley.job().text.find(arabic_word);
    ASSERT_NE(word, std::string::npos);
    const auto drawn = glyphs_within(galley, word, word + arabic_word.size());
    ASSERT_FALSE(drawn.empty());
    EXPECT_TRUE(drawn.front().right_to_left());
    EXPECT_EQ(ids(drawn), harfbuzz_ids(fonts, drawn.front(), size, galley.job().text, word, word + arabic_word.size()));
    EXPECT_NE(ids(drawn), letters_alone(fonts, drawn.front(), size, arabic_word));
    // Each of the other scripts is drawn as HarfBuzz shapes it.
    for (const auto script : {HB_SCRIPT_HEBREW, HB_SCRIPT_DEVANAGARI, HB_SCRIPT_THAI, HB_SCRIPT_HAN}) {
        const auto stretches = stretches_of(galley.job().text, static_cast<std::uint32_t>(script));
        ASSERT_FALSE(stretches.empty()) << script;
        for (const Stretch s : stretches) {
            const auto glyphs = glyphs_within(galley, s.begin, s.end);
            ASSERT_FALSE(glyphs.empty()) << script;
            EXPECT_EQ(ids(glyphs), harfbuzz_ids(fonts, glyphs.front(), size, galley.job().text, s.begin, s.end))
                << galley.job().text.substr(s.begin, s.end - s.begin);
        }
    }

    // Every emoji sequence, though the stream cut it, is one glyph of the colour font, and no
    // other character is drawn from that font (a space after an emoji is a space of the text).
    std::vector<Stretch> emoji_bytes;
    for (const std::string& emoji : {grinning, thumbs_up, family, red_heart}) {
        const std::size_t at = galley.job().text.find(emoji);
        ASSERT_NE(at, std::string::npos) << emoji;
        emoji_bytes.push_back({at, at + emoji.size()});
        const auto glyphs = glyphs_within(galley, at, at + emoji.size());
        ASSERT_EQ(glyphs.size(), 1u) << emoji;
        EXPECT_EQ(glyphs[0].byte, at);
        EXPECT_EQ(glyphs[0].byte_end, at + emoji.size());
        EXPECT_TRUE(fonts.face(glyphs[0].font, size)->is_colour()) << emoji;
    }
    for (const auto& g : glyphs_of(galley)) {
        const bool in_emoji = std::ranges::any_of(emoji_bytes, [&](Stretch e) { return e.begin <= g.byte && g.byte < e.end; });
        if (!in_emoji) {
            EXPECT_FALSE(fonts.face(g.font, size)->is_colour()) << galley.job().text.substr(g.byte, g.byte_end - g.byte);
        }
    }

    // The smiling face and the raised thumb stand in their own colours, not the text's grey; the
    // family is a grey silhouette in this font, on a light tile of its own that no tinted glyph
    // could draw.
    const Rect inner = record_of(toolkit::AccessRole::Document)->rect.shrink(10);
    const auto box = [&](const std::string& emoji) {
        const std::size_t at = galley.job().text.find(emoji);
        return glyph_box(galley, inner.min, glyphs_within(galley, at, at + emoji.size()).front());
    };
    EXPECT_GT(saturation(box(grinning)), 60);
    EXPECT_GT(saturation(box(thumbs_up)), 60);
    // The heart, text by default, reads back red.
    const auto reds = std::ranges::count_if(pixels_in(box(red_heart)), [](const auto& p) { return p[0] > 160 && p[1] < 110 && p[2] < 110; });
    EXPECT_GT(reds, 10);
    const int background = lightest(Rect::from_min_size(inner.max - toolkit::Vec2{8, 8}, {4, 4}));
    EXPECT_GT(lightest(box(family)), background + 40);
    // The Latin text before them is drawn in the text's own grey.
    const std::size_t hello = galley.job().text.find("Hello");
    const auto latin = glyphs_within(galley, hello, hello + 5);
    ASSERT_EQ(latin.size(), 5u);
    const Rect latin_box{glyph_box(galley, inner.min, latin.front()).min, glyph_box(galley, inner.min, latin.back()).max};
    EXPECT_LT(saturation(latin_box), 40);
    EXPECT_GT(ink(latin_box), 10);
}

struct InterfaceLanguage {
    std::string_view code;
    hb_script_t script;
};

class ShapedInterface : public ShapedTextWindow, public testing::WithParamInterface<InterfaceLanguage> {};

// The main screen's labels in an interface language of a joining or reordering script: laid out on
// the window's fonts they are shaped as HarfBuzz shapes them, with no replacement glyph, and the
// window drew them.
TEST_P(ShapedInterface, TheMainScreensLabelsAreShapedAndDrawn) {
    const auto script = static_cast<std::uint32_t>(GetParam().script);
    open(GetParam().code);
    settle();
    Fonts& fonts = window->context().fonts();
    const Rect screen{{0, 0}, {static_cast<float>(window->size()[0]), static_cast<float>(window->size()[1])}};
    std::size_t in_language = 0;
    for (const auto& r : window->context().access().records()) {
        const auto stretches = stretches_of(r.label, script);
        if (stretches.empty()) continue;
        SCOPED_TRACE(r.label);
        ++in_language;
        for (const auto& font : {widgets::regular(14), widgets::strong(14)}) {
            const auto galley = toolkit::layout(fonts, toolkit::LayoutJob::simple(r.label, font, toolkit::Rgba::white()));
            EXPECT_FALSE(galley->has_missing_glyphs()) << font.family;
            EXPECT_EQ(replacement_glyphs(fonts, *galley, font.size), std::vector<std::string>{}) << font.family;
            for (const Stretch s : stretches) {
                const auto glyphs = glyphs_within(*galley, s.begin, s.end);
                ASSERT_FALSE(glyphs.empty());
                EXPECT_EQ(ids(glyphs), harfbuzz_ids(fonts, glyphs.front(), font.size, r.label, s.begin, s.end))
                    << font.family << ": " << r.label.substr(s.begin, s.end - s.begin);
            }
        }
        const Rect on_screen = r.rect.intersect(screen);
        if (on_screen.width() >= 4 && on_screen.height() >= 4) {
            EXPECT_GT(ink(on_screen), 10);
        }
    }
    EXPECT_NE(in_language, 0u) << "the main screen shows labels in the language";
}

INSTANTIATE_TEST_SUITE_P(Shaped, ShapedInterface,
                         testing::Values(InterfaceLanguage{"ar", HB_SCRIPT_ARABIC}, InterfaceLanguage{"hi", HB_SCRIPT_DEVANAGARI},
                                         InterfaceLanguage{"th", HB_SCRIPT_THAI}),
                         [](const auto& info) { return std::string(info.param.code); });

}  // namespace
}  // namespace vellumary
