// A real window under the private X display: painted surfaces and text in eight scripts, read back.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "src/display/toolkit/text.h"
#include "src/display/toolkit/ui.h"
#include "src/display/toolkit/window.h"
#include "src/services/window_wake.h"
#include "support/process.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/palette.h"

// Mesa's software driver keeps a few small allocations until exit; pinning it in memory lets the
// leak checker name (and skip) them instead of reporting an unloaded module.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\n"; }

namespace vellumary {
namespace {

using toolkit::FontId;
using toolkit::Rect;
using toolkit::Rgba;

// Draws sample text and surfaces in a live toolkit window and checks the result by reading pixels
// back, counting frames or asking the X server. Each fixture type keeps one static window for its
// tests, so theme, position and frame count carry over; SetUp puts the theme back, and the wake
// tests compare against a count taken beforehand. ScriptsApp paints and records missing glyphs,
// settle steps the window towards idle, and one shared helper then reads the frame for both
// renderers.
struct Sample {
    const char* script;
    const char* text;
};
// The index ties three things together: samples[i], missing[i] and the row at y = 20 + 40 * i. The
// eighth row starts at 300, so it still fits the window's height of 400.
constexpr Sample samples[] = {
    {"Latin", "Translate"},   {"Cyrillic", "Перевод"}, {"Greek", "Μετάφραση"}, {"CJK", "翻訳する"},
    {"Arabic", "ترجمة"},      {"Hebrew", "תרגום"},     {"Devanagari", "अनुवाद"}, {"Thai", "แปลภาษา"},
};
constexpr float row_height = 40;
// Clear of both surfaces, which end at x = 220, so the block read for a row holds only its text
// and the background.
constexpr float text_left = 300;
constexpr Rect card{{20, 20}, {220, 120}};
constexpr Rect flat{{20, 200}, {220, 260}};

class ScriptsApp : public toolkit::WindowApp {
public:
    // Starts as all true, so a sample that was never laid out fails the glyph check instead of
    // passing unseen.
    std::vector<bool> missing = std::vector<bool>(std::size(samples), true);

    void update(toolkit::Context& ctx) override {
        toolkit::Ui ui = ctx.root();
        toolkit::Painter painter = ui.painter();
        const widgets::Palette& p = widgets::current_palette(ctx);
        widgets::paint_card(painter, p, card, toolkit::Rounding::same(10), widgets::INSET_DEEP);
        painter.add(toolkit::RectShape{flat, {}, p.accent, {}, toolkit::StrokeKind::Middle, 0});
        for (std::size_t i = 0; i < std::size(samples); ++i) {
            auto galley = toolkit::layout(ctx.fonts(), toolkit::LayoutJob::simple(samples[i].text, FontId{"strong", 22}, Rgba::white()));
            missing[i] = galley->has_missing_glyphs();
            painter.galley({text_left, 20 + row_height * static_cast<float>(i)}, galley, Rgba::white());
        }
    }
    std::array<float, 4> clear_colour(const toolkit::Style& style) const override { return widgets::clear_colour(style); }
};

// One window for the suite: opening a window under the sanitizers costs more than the tests.
// The private display renders no GL directly, so a window left to choose draws in software;
// the GL suite asks for OpenGL, which Mesa's software driver then draws.
template <toolkit::RendererChoice choice>
struct WindowOf : ::testing::Test {
    static inline std::unique_ptr<toolkit::Window> window;
    static void SetUpTestSuite() {
        if (choice == toolkit::RendererChoice::OpenGL) {
            // The handle is dropped, as nothing here calls into it; RTLD_NODELETE keeps the module
            // mapped even after its other users close it. This has to come before the window opens
            // and loads the driver.
            dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        }
        toolkit::WindowOptions options;
        options.width = 640;
        options.height = 400;
        options.renderer = choice;
        auto opened = toolkit::Window::open(options);
        // A failure here leaves only this function, with `window` still null; the check in SetUp
        // then keeps the test bodies from using it.
        ASSERT_TRUE(opened.has_value()) << opened.error();
        window = std::move(*opened);
        window->keep_frame_pixels(true);
        widgets::install_fonts(window->context().fonts());
        widgets::install_styles(window->context());
    }
    static void TearDownTestSuite() { window.reset(); }
    void SetUp() override {
        ASSERT_TRUE(window);
        // The window outlives each test and the theme test leaves it dark, so without this the
        // light colours expected elsewhere would depend on test order.
        window->context().set_theme_preference(toolkit::ThemePreference::Light);
    }
    // Draws until nothing more is wanted at once (fonts baked, first frames settled).
    void settle(toolkit::WindowApp& app) {
        // Passing false keeps step from sleeping. The cap of 20 steps ends the loop even for a
        // window that keeps wanting another frame, so a caller that needs idleness must check it
        // afterwards.
        for (int i = 0; i < 20 && !(window->frames_drawn() > 0 && window->idle()); ++i) window->step(app, false);
    }
    std::array<std::uint8_t, 4> pixel(int x, int y) const {
        auto px = window->read_pixels(x, y, 1, 1);
        return {px[0], px[1], px[2], px[3]};
    }
};

using WindowFixture = WindowOf<toolkit::RendererChoice::Automatic>;
using GlWindowFixture = WindowOf<toolkit::RendererChoice::OpenGL>;

// The frame of ScriptsApp, settled, as either renderer draws it.
void expect_surfaces_and_scripts(const toolkit::Window& window, const ScriptsApp& app) {
    // Tells a settled window from one that ran into settle's cap. A failed ASSERT returns from
    // this helper only, so the calling test goes on.
    ASSERT_TRUE(window.idle()) << "an idle window wants no frame";
    const auto pixel = [&window](int x, int y) { return window.read_pixels(x, y, 1, 1); };

    // Right of the text blocks, which stop before x = 600, and below the last row, so only the
    // clear colour shows here.
    const auto background = pixel(600, 380);
    EXPECT_EQ(background[0], 0xa9);
    EXPECT_EQ(background[1], 0xaa);
    EXPECT_EQ(background[2], 0xae);
    const auto accent = pixel(120, 230);
    EXPECT_EQ(accent[0], 0x44);
    EXPECT_EQ(accent[1], 0x68);
    EXPECT_EQ(accent[2], 0xd6);
    const auto card_bottom = pixel(120, 110);  // Pearl's card lightens towards its bottom
    const auto card_top = pixel(120, 30);
    EXPECT_GT(card_bottom[0], card_top[0]);

    // One on/off mask per script. Text drawn as identical placeholder boxes could give equal
    // masks, and the set refuses the second of them.
    std::set<std::vector<std::uint8_t>> shapes;
    for (std::size_t i = 0; i < std::size(samples); ++i) {
        EXPECT_FALSE(app.missing[i]) << samples[i].script << " has characters without a glyph";
        const int top = static_cast<int>(20 + row_height * static_cast<float>(i));
        auto pixels = window.read_pixels(static_cast<int>(text_left), top, 300, static_cast<int>(row_height) - 8);
        std::vector<std::uint8_t> ink;
        int lit = 0;
        for (std::size_t k = 0; k < pixels.size(); k += 4) {
            // White text passes on red and green, while the light background at 0xa9, 0xaa stays
            // below 0xe0; faint glyph edges drop out too.
            const bool on = pixels[k] > 0xe0 && pixels[k + 1] > 0xe0;
            ink.push_back(on);
            lit += on;
        }
        EXPECT_GT(lit, 40) << samples[i].script << " drew nothing";
        EXPECT_TRUE(shapes.insert(ink).second) << samples[i].script << " looks like another script (boxes?)";
    }
}

TEST_F(WindowFixture, PaintsSurfacesAndEveryScriptWithRealGlyphs) {
    EXPECT_EQ(window->renderer_kind(), toolkit::RendererKind::Software);
    ScriptsApp app;
    settle(app);
    expect_surfaces_and_scripts(*window, app);
    const auto fallbacks = window->context().fonts().fallback_font_names();
    EXPECT_GE(fallbacks.size(), 4u) << "CJK, Arabic, Hebrew, Devanagari and Thai come from system fonts";
}

TEST_F(GlWindowFixture, PaintsTheSameSurfacesAndScriptsWithOpenGL) {
    EXPECT_EQ(window->renderer_kind(), toolkit::RendererKind::OpenGL);
    ScriptsApp app;
    settle(app);
    expect_surfaces_and_scripts(*window, app);
}

// Records the compositions the input method sends.
class CompositionApp : public toolkit::WindowApp {
public:
    std::vector<std::string> compositions;
    void raw_input_hook(toolkit::InputLog& input) override {
        for (const auto& entry : input.entries()) {
            if (const auto* c = std::get_if<toolkit::CompositionEvent>(&entry.event)) compositions.push_back(c->text);
        }
    }
    void update(toolkit::Context&) override {}
};

// A composition longer than the editing event's 32 bytes reaches the frame whole: the window asks
// for the extended event and reads it.
TEST_F(WindowFixture, ALongCompositionReachesTheFrameWhole) {
    // Pushing the event by hand bypasses SDL's own choice between the short and the extended
    // event, so the hint that governs it is checked separately.
    EXPECT_TRUE(SDL_GetHintBoolean(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, SDL_FALSE));
    // Sixteen characters of three UTF-8 bytes each, 48 bytes in all.
    const std::string text = "\u65E5\u672C\u8A9E\u306E\u5165\u529B\u3092\u3057\u3066\u3044\u308B\u9577\u3044\u6587\u5B57\u5217";
    ASSERT_GT(text.size(), 32u);
    SDL_Event event{};
    event.editExt.type = SDL_TEXTEDITING_EXT;
    // The receiver of this event has to release its text with SDL_free, so the copy must come from
    // SDL's allocator; a pointer into `text` would not do.
    event.editExt.text = SDL_strdup(text.c_str());
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    CompositionApp app;
    for (int i = 0; i < 5 && app.compositions.empty(); ++i) window->step(app, false);
    EXPECT_EQ(app.compositions, std::vector<std::string>{text});
}

TEST_F(WindowFixture, SwitchingThemeRepaintsTheBackground) {
    ScriptsApp app;
    settle(app);
    window->context().set_theme_preference(toolkit::ThemePreference::Dark);
    window->waker().wake();
    window->step(app, true);
    const auto dark = pixel(600, 380);
    EXPECT_EQ(dark[0], 0x22);
    EXPECT_EQ(dark[1], 0x24);
    EXPECT_EQ(dark[2], 0x28);
}

TEST_F(WindowFixture, AWakeFromAnotherThreadEndsTheWait) {
    ScriptsApp app;
    settle(app);
    const auto before = window->frames_drawn();
    // The thread holds its own copy of the waker. It may fire before or after the step below
    // begins to wait; the test expects one frame in either case.
    std::thread waker([w = window->waker()] { w.wake(); });
    window->step(app, true);  // would sleep without the wake
    waker.join();
    EXPECT_EQ(window->frames_drawn(), before + 1);
}

TEST_F(WindowFixture, TheWakeCellKeepsItsFirstWakerAndWakesFromAnotherThread) {
    ScriptsApp app;
    settle(app);
    window::WakeCell cell;
    EXPECT_FALSE(cell.is_set());
    EXPECT_TRUE(cell.set(window->waker()));
    EXPECT_FALSE(cell.set(toolkit::Waker{}));
    const auto before = window->frames_drawn();
    std::thread poster([&cell] { window::wake(cell); });
    window->step(app, true);  // would sleep if the cell had lost the window's waker
    poster.join();
    EXPECT_EQ(window->frames_drawn(), before + 1);
}

TEST_F(WindowFixture, TheRedrawSlotIsFilledOncePerProcess) {
    ScriptsApp app;
    settle(app);
    const bool first = app::install_wake(window->waker());
    EXPECT_FALSE(app::install_wake(toolkit::Waker{}));
    // The slot lasts as long as the process, for instance across --gtest_repeat, and may then hold
    // the waker of a window already closed; the waiting step below could then sleep on.
    if (!first) GTEST_SKIP() << "an earlier test of this process filled the slot";
    const auto before = window->frames_drawn();
    std::thread poster([] { app::redraw_window(); });
    window->step(app, true);
    poster.join();
    EXPECT_EQ(window->frames_drawn(), before + 1);
}

class MovingApp : public ScriptsApp {
public:
    std::optional<std::array<int, 2>> move_to;
    void update(toolkit::Context& ctx) override {
        ScriptsApp::update(ctx);
        if (move_to) ctx.set_outer_position((*move_to)[0], (*move_to)[1]);
        // One request per move: the frames drawn by settle must not ask for the position again.
        move_to.reset();
    }
};

TEST_F(WindowFixture, AFrameMovesTheWindowTheXServerReportsIt) {
    const auto id = window->native_id();
    ASSERT_NE(id, 0u);
    MovingApp app;
    app.move_to = std::array<int, 2>{137, 91};
    window->step(app, false);
    settle(app);
    const auto geometry = test::run_process({"xdotool", "getwindowgeometry", std::to_string(id)});
    ASSERT_EQ(geometry.exit_code, 0) << geometry.err;
    EXPECT_NE(geometry.out.find("Position: 137,91"), std::string::npos) << geometry.out;
}

TEST_F(WindowFixture, TheDisplayIsThePrivateScreen) {
    EXPECT_EQ(toolkit::display_rects(), (std::vector<toolkit::DisplayRect>{{0, 0, 1280, 1024}}));
    // At this scale points equal pixels, which lets the tests use the same numbers to lay out and
    // to read back.
    EXPECT_FLOAT_EQ(window->pixels_per_point(), 1.0f);
}

}  // namespace
}  // namespace vellumary
