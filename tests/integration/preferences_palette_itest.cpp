// The preferences frame and the command palette of the real App in a real window, driven by the
// keyboard and the window size from the test display: the tab strip or its drop-down, the
// palette's frame at its place, and the focus it gives back to the source editor.
#include <gtest/gtest.h>

#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "src/screens/command_palette.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"
#include "support/app_window.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

using Pixel = std::array<uint8_t, 3>;

Pixel rgb(toolkit::Rgba c) { return {c.r, c.g, c.b}; }

bool near(Pixel a, Pixel b, int tolerance) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    }
    return true;
}

class PreferencesAndPalette : public testing::Test, protected test::WindowedApp {
protected:
    void SetUp() override {
        const std::string error = open_app(test::top_left_window());
        ASSERT_EQ(error, "");
        window->keep_frame_pixels(true);
        pump([] { return false; }, 300ms);
        // Without a window manager the keys go to the window under the pointer.
        xdotool({"mousemove", "--window", id(), "400", "600"});
    }

    void TearDown() override {
        app.reset();
        window.reset();
    }

    std::string id() const { return std::to_string(window->native_id()); }


    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }

    const toolkit::AccessRecord* record(toolkit::AccessRole role, std::string_view label) const {
        for (const auto& r : window->context().access().records()) {
            if (r.role == role && r.label == label) return &r;
        }
        return nullptr;
    }

    bool focused(std::string_view field) const { return window->context().has_focus(widgets::text_input_id(field)); }
};

TEST_F(PreferencesAndPalette, CtrlCommaShowsTheTabsAsAStripOrADropDownAndEscapeReturns) {
    xdotool({"key", "ctrl+comma"});
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Preferences; }));
    EXPECT_TRUE(pump([&] { return record(toolkit::AccessRole::Button, "General") != nullptr; }));
    EXPECT_EQ(record(toolkit::AccessRole::ComboBox, "Preferences: General"), nullptr);

    xdotool({"windowsize", id(), "360", "640"});
    ASSERT_TRUE(pump([&] { return record(toolkit::AccessRole::ComboBox, "Preferences: General") != nullptr; }));
    EXPECT_EQ(record(toolkit::AccessRole::Button, "General"), nullptr);
    EXPECT_EQ(record(toolkit::AccessRole::ComboBox, "Preferences: General")->rect.width(), 280.0f);

    xdotool({"windowsize", id(), "800", "640"});
    ASSERT_TRUE(pump([&] { return record(toolkit::AccessRole::Button, "General") != nullptr; }));
    xdotool({"mousemove", "--window", id(), "400", "600"});
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pump([&] { return app->view_state.screen == Screen::Main; }));
}

TEST_F(PreferencesAndPalette, CtrlKShowsThePalettesFrameAtItsPlace) {
    xdotool({"key", "ctrl+k"});
    ASSERT_TRUE(pump([&] { return app->view_state.palette.open && focused("command-palette-search"); }));
    const auto size = window->size();
    const std::size_t matches = palette::filter(*app).matches.size();
    const auto place = command_palette::geometry({{0, 0}, {float(size[0]), float(size[1])}}, matches).rect;
    ASSERT_EQ(place.min.x, 140.0f);
    pump([] { return false; }, 200ms);
    const Pixel border = rgb(widgets::PEARL.border);
    const Pixel fill = rgb(widgets::PEARL.control);
    const int middle = int(place.center().y);
    // The left edge's 1 px stroke lies on the popup's first column, the fill right of it, the
    // window's background left of it; the same on the right edge and across the bottom edge.
    EXPECT_TRUE(near(pixel(140, middle), border, 8)) << int(pixel(140, middle)[0]);
    EXPECT_TRUE(near(pixel(146, middle), fill, 8));
    EXPECT_FALSE(near(pixel(138, middle), fill, 8));
    EXPECT_FALSE(near(pixel(138, middle), border, 8));
    EXPECT_TRUE(near(pixel(int(place.max.x) - 1, middle), border, 8));
    EXPECT_TRUE(near(pixel(int(place.max.x) - 6, middle), fill, 8));
    const int bottom = int(std::ceil(place.max.y)) - 1;
    EXPECT_TRUE(near(pixel(400, bottom), border, 24));
    EXPECT_TRUE(near(pixel(400, bottom - 4), fill, 8));

    xdotool({"key", "Escape"});
    ASSERT_TRUE(pump([&] { return !app->view_state.palette.open; }));
    EXPECT_TRUE(pump([&] { return !near(pixel(146, middle), fill, 8); }));
    EXPECT_EQ(app->view_state.screen, Screen::Main);
}

TEST_F(PreferencesAndPalette, EscapeGivesTheFocusBackToTheSourceEditor) {
    const auto* editor = [&]() -> const toolkit::AccessRecord* {
        for (const auto& r : window->context().access().records()) {
            if (r.role == toolkit::AccessRole::MultilineTextInput) return &r;
        }
        return nullptr;
    }();
    ASSERT_NE(editor, nullptr);
    const toolkit::Vec2 at = editor->rect.center();
    xdotool({"mousemove", "--window", id(), std::to_string(int(at.x)), std::to_string(int(at.y)), "click", "1"});
    ASSERT_TRUE(pump([&] { return focused("source"); }));
    xdotool({"type", "abc"});
    ASSERT_TRUE(pump([&] { return app->view_state.source_text == "abc"; }));

    xdotool({"key", "ctrl+k"});
    ASSERT_TRUE(pump([&] { return app->view_state.palette.open && focused("command-palette-search"); }));
    xdotool({"type", "zz"});
    ASSERT_TRUE(pump([&] { return app->view_state.palette.query == "zz"; }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pump([&] { return !app->view_state.palette.open && focused("source"); }));
    // The editor starts being edited at its next drawing; typing comes at a person's pace.
    pump([] { return false; }, 100ms);
    xdotool({"type", "def"});
    EXPECT_TRUE(pump([&] { return app->view_state.source_text == "abcdef"; })) << app->view_state.source_text;
}

}  // namespace
}  // namespace vellumary
