// The real App in a real window on the private display, on its preferences screen: controls found
// by their accessibility records, scrolled into view and clicked through xdotool, and the settings
// file read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/app_window.h"

namespace vellumary::test {

class PrefsWindow : public testing::Test, protected WindowedApp {
protected:
    static constexpr int window_width = 1200;
    static constexpr int window_height = 1000;

    void TearDown() override;

    // Opens the App (after `adjust`) and its preferences through Ctrl+, on the General tab.
    void open_preferences(const Adjust& adjust = {});

    [[nodiscard]] std::string id() const;
    void xdotool(std::vector<std::string> args);

    using WindowedApp::record;
    [[nodiscard]] const toolkit::AccessRecord* record(toolkit::AccessRole role, std::string_view label) const;
    // The drop-down whose accessible label begins with `name`.
    [[nodiscard]] const toolkit::AccessRecord* combo(std::string_view name) const;

    // The settings as the file holds them; the start's settings while there is none.
    [[nodiscard]] Settings on_disk() const;

    // Scrolls the body until the control lies wholly inside the window, below the tab row.
    toolkit::Rect reveal(const std::function<const toolkit::AccessRecord*()>& find);
    // A click held as long as a person's, unless told otherwise.
    void click_at(toolkit::Vec2 at, std::chrono::milliseconds hold = default_click_hold);
    void click(toolkit::AccessRole role, std::string_view label);
    // Opens the drop-down named `name` and picks `item`, scrolling its list when the row is below.
    void pick(std::string_view name, std::string_view item, std::chrono::milliseconds hold = default_click_hold);
    // Clicks the tab of this label and waits until it shows.
    void show_tab(std::string_view label, PrefsTab tab);
};

}  // namespace vellumary::test
