// A headless window on a test clock with the bundled fonts, driven one frame at a time.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets::test {

struct WidgetFixture : ::testing::Test {
    double now = 0;
    toolkit::Headless headless{[this] {
        toolkit::ContextOptions o;
        o.clock = [this] { return now; };
        return o;
    }()};
    toolkit::Fonts& fonts = headless.context().fonts();

    void SetUp() override {
        fonts.set_system_font_lookup(nullptr);
        install_fonts(fonts);
        fonts.rebuild();
    }
    // Each frame is half a second after the last.
    toolkit::FrameOutput frame(const std::function<void(toolkit::Ui&)>& body,
                               std::vector<toolkit::InputEvent> events = {}) {
        now += 0.5;
        return headless.frame(body, std::move(events));
    }
    // The pointer arrives, rests a frame, then presses and releases the primary button.
    void click(const std::function<void(toolkit::Ui&)>& body, toolkit::Vec2 at) {
        using toolkit::PointerButtonEvent;
        frame(body, {toolkit::PointerMovedEvent{at}});
        frame(body);
        frame(body, {PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}});
        // Held while the next frame is drawn, as a person's click is; the loop then sleeps until the release.
        frame(body);
        frame(body, {PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}});
    }
};

}  // namespace vellumary::widgets::test
