// The real program's window on the private desktop, from outside it: found by title, what it
// shows, the peers that act on it, and the data folder it is started with.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/settings.h"
#include "support/window_pixels.h"

namespace vellumary::test {

// The program's top-level window by its title; with `visible_only`, only while it is mapped.
[[nodiscard]] std::optional<std::uint64_t> program_window(bool visible_only = false);
// Whether the window is mapped on the screen now (false when it cannot be asked about).
[[nodiscard]] bool window_mapped(std::uint64_t window);

// Another X client asks for F9 without modifiers on the root window; the server refuses it while
// the program holds the grab.
[[nodiscard]] bool f9_grab_refused();

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// Where the window stands on the screen and its size, as xdotool reads them back.
[[nodiscard]] std::optional<WindowGeometry> window_geometry(std::uint64_t window);
// The size of the display's screen.
[[nodiscard]] std::optional<WindowGeometry> screen_size();

// Whether the program's event loop answers a window manager's ping (_NET_WM_PING) to the window
// within `limit`: it does so only while its frames run.
[[nodiscard]] bool window_answers_ping(std::uint64_t window, std::chrono::milliseconds limit);

// Gives the window the keyboard (no window manager does it on a click) and types into the
// source editor.
[[nodiscard]] bool type_into_source(std::uint64_t window, std::string_view text);
// Clicks at a point of the window, holding the button as a person does.
[[nodiscard]] bool click(std::uint64_t window, PixelPoint at);

// Translate is the accent-coloured button of the source card's bottom row once there is text,
// in an 800 × 640 window with the cards side by side.
[[nodiscard]] std::optional<PixelPoint> translate_button(std::uint64_t window);

// Pixels of light ink in the result's text box of an 800 × 640 dark window, below its first line
// (where the watermark stands while it is empty).
[[nodiscard]] std::size_t result_ink(std::uint64_t window);

// Keeps the window's picture in the temporary folder for a person looking into a failure, and
// names the file.
std::filesystem::path keep_picture(std::uint64_t window, std::string_view name);

// A data folder for the compatible provider at a loopback server, the dark theme, English texts,
// an 800 × 640 window and the assistant already offered; `adjust` changes what a run needs.
[[nodiscard]] bool write_prepared_settings(const std::filesystem::path& data_folder, const std::string& origin,
                                           const std::function<void(Settings&)>& adjust = {});

}  // namespace vellumary::test
