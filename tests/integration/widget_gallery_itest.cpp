// The shared widgets in a real window, driven by xdotool: hover, a drop-down pick, Escape, typing,
// and the keyboard alone.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/display/toolkit/window.h"
#include "src/display/widgets/widgets.h"
#include "support/pointer_click.h"
#include "support/process.h"


namespace vellumary {
namespace {

// Lays out a button, a drop-down, a text field and a check box at fixed places and works them with
// real X input. A test sends pointer or key events, then pump draws frames until the app's fields,
// a pixel or the accessibility records show the effect. GalleryApp is new for each test, while the
// window and its focus are shared by the suite, so some tests first park the pointer or click on
// empty ground.
constexpr toolkit::Vec2 button_at{20, 20};  // a Secondary button, 140 × 34
constexpr float picker_top = 80;            // the drop-down, 200 × 34
constexpr float field_top = 140;            // a text field, 300 × 34
constexpr float checkbox_top = 200;         // a check box, 20 px square at the row's left

class GalleryApp : public toolkit::WindowApp {
public:
    std::vector<std::string> choices{"English", "Deutsch", "Français"};
    std::uint64_t current = 0;
    std::string text;
    bool picked = false;
    bool ticked = false;
    // A count and not a flag, so one click that acts twice shows up as 2.
    int copies = 0;

    void update(toolkit::Context& ctx) override {
        // The order of the calls below is the order in which the keyboard test walks the controls
        // with Tab: button, drop-down, field, check box.
        toolkit::Ui root = ctx.root();
        // Room on the right for the button's focus ring.
        toolkit::Ui row = root.child({button_at, {400, button_at.y + 34}}, toolkit::Direction::TopDown);
        copies += widgets::button(row, "", "Copy", widgets::ButtonStyle::Secondary, 140, 16).clicked ? 1 : 0;
        toolkit::Ui picker = root.child({{20, picker_top}, {400, picker_top + 34}}, toolkit::Direction::TopDown);
        // Empty on frames without a pick, so `current` and `picked` change only when a row is
        // chosen.
        if (auto p = widgets::dropdown(picker, "Target language", current, choices, 200)) {
            current = *p;
            picked = true;
        }
        toolkit::Ui field = root.child({{20, field_top}, {400, field_top + 34}}, toolkit::Direction::TopDown);
        (void)widgets::text_field(field, 300, widgets::text_input_id("gallery"), text, "Search", "Search", false, false);
        toolkit::Ui box = root.child({{20, checkbox_top}, {400, checkbox_top + 40}}, toolkit::Direction::TopDown);
        (void)widgets::checkbox(box, ticked, "Start with the desktop");
    }
    std::array<float, 4> clear_colour(const toolkit::Style& style) const override { return widgets::clear_colour(style); }
};

struct GalleryFixture : ::testing::Test {
    static inline std::unique_ptr<toolkit::Window> window;
    GalleryApp app;
    static void SetUpTestSuite() {
        toolkit::WindowOptions options;
        options.width = 640;
        options.height = 480;
        // xdotool's mousemove takes screen coordinates here; with the window at the screen's
        // origin, they equal the window's own.
        options.position = std::array<int, 2>{0, 0};
        auto opened = toolkit::Window::open(options);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        window = std::move(*opened);
        window->keep_frame_pixels(true);
        widgets::install_fonts(window->context().fonts());
        widgets::install_styles(window->context());
        window->context().set_theme_preference(toolkit::ThemePreference::Light);
    }
    static void TearDownTestSuite() { window.reset(); }
    // Draws frames until the condition holds (input from the X server arrives between frames).
    bool pump(const std::function<bool()>& done, int limit_ms = 4000) {
        // Input arrives from another process, so there is no fixed number of frames to wait for,
        // only a deadline. A condition that is never true turns the call into a timed run of
        // frames, as in pump([] { return false; }, 300).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            window->step(app, false);
            if (done()) return true;
        }
        return done();
    }
    void settle() {
        // Waits for the window to go idle, not for input still on its way; a test that needs a
        // pointer move to arrive pumps for a while first.
        for (int i = 0; i < 40 && !(window->frames_drawn() > 0 && window->idle()); ++i) window->step(app, false);
    }
    static void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }
    static int red(int x, int y) { return window->read_pixels(x, y, 1, 1)[0]; }
    static std::string at(float v) { return std::to_string(static_cast<int>(v)); }
    [[nodiscard]] bool list_open() {
        for (const auto& r : window->context().access().records()) {
            // Relies on the gallery having list rows nowhere but in the drop-down, so one such
            // record means that it is open.
            if (r.role == toolkit::AccessRole::ListItem) return true;
        }
        return false;
    }
    [[nodiscard]] static std::string focused() {
        toolkit::Context& ctx = window->context();
        for (const auto& r : ctx.access().records()) {
            if (ctx.has_focus(r.id)) return r.label;
        }
        return "";
    }
    bool focus_reaches(const std::string& label) {
        return pump([&] { return focused() == label; });
    }
    // The middle of the control whose accessible label begins with `label`, in the last frame.
    [[nodiscard]] static std::optional<toolkit::Vec2> centre_of(std::string_view label) {
        for (const auto& r : window->context().access().records()) {
            // A prefix is enough because the drop-down's label carries its choice, as in "Target
            // language: English". The first match wins.
            if (std::string_view(r.label).starts_with(label)) return r.rect.center();
        }
        return std::nullopt;
    }
    // A primary click held for `hold` while the window draws its frames.
    void click(std::optional<toolkit::Vec2> at, std::chrono::milliseconds hold) {
        ASSERT_TRUE(at.has_value()) << "no such control";
        ASSERT_TRUE(test::hold_click(window->native_id(), static_cast<int>(at->x), static_cast<int>(at->y), hold,
                                     [&](std::chrono::milliseconds held) {
                                         // Never satisfied, so frames go on being drawn for the
                                         // whole hold and the widgets see the button down.
                                         pump([] { return false; }, static_cast<int>(held.count()));
                                     }));
    }
};

// Clicks as short as a tap and as long as a slow person's: each acts once, when the button comes up.
class GalleryHeldClick : public GalleryFixture, public ::testing::WithParamInterface<int> {};

TEST_P(GalleryHeldClick, ButtonsCheckBoxesDropDownsAndListRowsActOnce) {
    const std::chrono::milliseconds hold(GetParam());
    xdotool({"mousemove", "600", "400"});
    // centre_of reads the records of the last frame, so one has to be drawn before the first
    // click.
    settle();
    click(centre_of("Copy"), hold);
    EXPECT_TRUE(pump([&] { return app.copies == 1; })) << "the button";
    click(centre_of("Start with the desktop"), hold);
    EXPECT_TRUE(pump([&] { return app.ticked; })) << "the check box";
    click(centre_of("Target language"), hold);
    ASSERT_TRUE(pump([&] { return list_open(); })) << "the drop-down";
    click(centre_of("Deutsch"), hold);
    EXPECT_TRUE(pump([&] { return app.picked; })) << "the list's row";
    EXPECT_EQ(app.current, 1u);
    EXPECT_TRUE(pump([&] { return !list_open(); }));
    // Time for a late second activation to show: it would raise copies to 2 or untick the box.
    pump([] { return false; }, 200);
    EXPECT_EQ(app.copies, 1);
    EXPECT_TRUE(app.ticked);
}

INSTANTIATE_TEST_SUITE_P(Holds, GalleryHeldClick, ::testing::Values(5, 100, 300),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

TEST_F(GalleryFixture, HoverLightensTheSecondaryButton) {
    xdotool({"mousemove", "600", "400"});
    pump([] { return false; }, 300);
    settle();
    const int x = static_cast<int>(button_at.x) + 70;
    const int y = static_cast<int>(button_at.y) + 17;
    const int rest = red(x, y);
    EXPECT_NEAR(rest, (209 + 192) / 2, 6) << "Pearl's resting Secondary surface, half way down";
    xdotool({"mousemove", at(button_at.x + 70), at(button_at.y + 17)});
    // (217 + 202) / 2 is 209 in integers, less 3 is 206: a button resting on 200 must gain 6
    // before this holds.
    EXPECT_TRUE(pump([&] { return red(x, y) >= (217 + 202) / 2 - 3; })) << "hovered: " << red(x, y);
}

TEST_F(GalleryFixture, ARowClickPicksAndEscapeClosesWithoutAPick) {
    settle();
    xdotool({"mousemove", at(100), at(picker_top + 17), "click", "1"});
    ASSERT_TRUE(pump([&] { return list_open(); }));
    // Comes to 171, below the drop-down's edge at 114 and inside the text field's band from 140 to
    // 174, so the open list has to take this click ahead of the field beneath it.
    const float second_row = picker_top + 34 + 6 + 6 + 30 + 15;
    xdotool({"mousemove", at(100), at(second_row), "click", "1"});
    EXPECT_TRUE(pump([&] { return app.picked; }));
    EXPECT_EQ(app.current, 1u);
    EXPECT_TRUE(pump([&] { return !list_open(); }));

    // Still true from the first pick; cleared so that the last check speaks for Escape alone.
    app.picked = false;
    xdotool({"mousemove", at(100), at(picker_top + 17), "click", "1"});
    ASSERT_TRUE(pump([&] { return list_open(); }));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pump([&] { return !list_open(); }));
    EXPECT_FALSE(app.picked);
}

TEST_F(GalleryFixture, TypingIntoTheFieldFillsItsBuffer) {
    settle();
    xdotool({"mousemove", at(120), at(field_top + 17), "click", "1"});
    // Lets the click arrive and focus the field before any key is sent; keys typed too early could
    // miss it.
    pump([] { return false; }, 300);
    // ASCII only: under Xvfb a character without a key in the keymap reaches SDL as nothing (the
    // unit tests feed non-ASCII text events).
    xdotool({"type", "hello"});
    EXPECT_TRUE(pump([&] { return app.text == "hello"; })) << app.text;
}

TEST_F(GalleryFixture, TheKeyboardAloneMovesTheFocusWithItsRingAndActivates) {
    // Focus may be left over from an earlier test in the shared window; a click on empty ground
    // comes first so that Tab starts from the beginning.
    xdotool({"mousemove", "600", "400", "click", "1"});
    settle();
    // The ring's outer stroke, 3 px right of the button, in Pearl's focus blue (#2346a6).
    const int ring_x = static_cast<int>(button_at.x) + 140 + 3;
    const int ring_y = static_cast<int>(button_at.y) + 17;
    EXPECT_GT(red(ring_x, ring_y), 90) << "no ring before the keyboard is used";
    xdotool({"key", "Tab"});
    ASSERT_TRUE(focus_reaches("Copy")) << "the first Tab reaches the first widget";
    settle();
    const auto ring = window->read_pixels(ring_x, ring_y, 1, 1);
    // Red tells the ring from the background: #2346a6 has 35 there and the light background 0xa9,
    // or 169, so 90 lies between. Blue alone could not, as both exceed 130; it rules out a merely
    // dark pixel.
    EXPECT_LT(ring[0], 90);
    EXPECT_GT(ring[2], 130);
    xdotool({"key", "Return"});
    EXPECT_TRUE(pump([&] { return app.copies == 1; })) << "Enter presses the button";
    xdotool({"key", "space"});
    EXPECT_TRUE(pump([&] { return app.copies == 2; })) << "and so does Space";

    xdotool({"key", "Tab"});
    ASSERT_TRUE(focus_reaches("Target language: English"));
    xdotool({"key", "space"});
    ASSERT_TRUE(pump([&] { return list_open(); }));
    // The list opens with the focus on the current choice, index 0 here.
    EXPECT_TRUE(focus_reaches("English"));
    xdotool({"key", "Down"});
    EXPECT_TRUE(focus_reaches("Deutsch"));
    xdotool({"key", "Return"});
    EXPECT_TRUE(pump([&] { return app.picked; }));
    EXPECT_EQ(app.current, 1u);
    // The label has changed with `current`, so this checks the new choice and the focus at once.
    EXPECT_TRUE(focus_reaches("Target language: Deutsch")) << "the pick gives the focus back";
    xdotool({"key", "Return"});
    ASSERT_TRUE(pump([&] { return list_open(); }));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pump([&] { return !list_open(); }));
    EXPECT_TRUE(focus_reaches("Target language: Deutsch")) << "Escape gives the focus back";

    xdotool({"key", "Tab"});
    ASSERT_TRUE(focus_reaches("Search"));
    xdotool({"key", "Tab"});
    ASSERT_TRUE(focus_reaches("Start with the desktop"));
    xdotool({"key", "space"});
    EXPECT_TRUE(pump([&] { return app.ticked; }));
    xdotool({"key", "shift+Tab"});
    EXPECT_TRUE(focus_reaches("Search")) << "Shift+Tab goes back";
}

}  // namespace
}  // namespace vellumary
