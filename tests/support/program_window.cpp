/*
 * Looks at and works the program's window from outside its process, through xdotool, xwininfo,
 * Xlib and the window's pixels. Queries give an empty optional, false or zero when the window or a
 * tool does not answer, so callers can repeat them until a deadline. The pixel checks depend on
 * the size and dark theme that write_prepared_settings puts into the settings, which therefore
 * have to be written before the program starts.
 */
#include "support/program_window.h"

#include <charconv>
#include <cstdio>

#include "core/settings/settings_store.h"
#include "integration/x_wait.h"
#include "support/pointer_click.h"
#include "support/process.h"

// Last: the X headers define names that the others use.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vellumary::test {
namespace {

using namespace std::chrono_literals;

// The colour by which translate_button finds the button; it has to follow the theme.
constexpr Rgb accent{0x44, 0x68, 0xd6};

// The part of the window in which result_ink counts, in window coordinates. It belongs to the 800
// by 640 layout, so a change to that layout needs new bounds.
constexpr int result_left = 445;
constexpr int result_top = 131;
constexpr int result_right = 757;
constexpr int result_bottom = 510;

// Reads the number right behind the first match of the label: "WIDTH=800" with the label "WIDTH="
// gives 800. Parsing stops at the first character that is no digit, such as the line break; a
// minus sign is accepted. A missing label, no digits or an overflow gives nothing.
std::optional<int> number_after(std::string_view text, std::string_view label) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    const char* begin = text.data() + at + label.size();
    int value = 0;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc{} || end == begin) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> program_window(bool visible_only) {
    std::vector<std::string> argv{"xdotool", "search"};
    if (visible_only) argv.emplace_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", "^Vellumary$"});
    const auto found = run_process(argv);
    if (found.exit_code != 0 || found.out.empty()) return std::nullopt;
    // The search may print several ids, one to a line; the first is taken.
    return std::stoull(found.out.substr(0, found.out.find('\n')));
}

bool window_mapped(std::uint64_t window) {
    const auto info = run_process({"xwininfo", "-id", std::to_string(window)});
    return info.exit_code == 0 && info.out.find("Map State: IsViewable") != std::string::npos;
}

// Finds out whether another client holds F9 by trying to grab it without modifiers on the root
// window. X refuses a grab that another client already has with BadAccess. A grab that succeeds
// goes away when this connection closes. False also comes back when there is no display.
bool f9_grab_refused() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    // Xlib takes a plain function as its error handler, so the lambda can capture nothing and
    // reports through a static. It is reset on each call because it outlives the call.
    static bool refused = false;
    refused = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(display, XKeysymToKeycode(display, XK_F9), 0, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
    // Errors arrive later than the request that caused them. This sync brings a refusal in while
    // the handler above is still set; otherwise the previous handler would get it.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return refused;
}

// Sends the window a _NET_WM_PING as a window manager would and waits for the program to send it
// back to the root window. A program whose event loop is stuck does not answer, so this tells a
// live window from one that is merely mapped.
bool window_answers_ping(std::uint64_t window, std::chrono::milliseconds limit) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window for whoever watches its children.
    XSelectInput(display, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    static long stamp = 0;
    // Each ping has its own number, so a late answer to ping 1 is not taken for the answer to ping
    // 2.
    const long sent_stamp = ++stamp;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = sent_stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    XFlush(display);
    const bool answered = eventually(
        [&] {
            // Watching the root also brings in notices about other windows, so the whole queue is
            // read through in each round.
            while (XPending(display) > 0) {
                XEvent reply{};
                XNextEvent(display, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                    reply.xclient.data.l[0] == static_cast<long>(ping) && reply.xclient.data.l[1] == sent_stamp) {
                    return true;
                }
            }
            return false;
        },
        limit);
    XCloseDisplay(display);
    return answered;
}

std::optional<WindowGeometry> window_geometry(std::uint64_t window) {
    const auto read = run_process({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    if (read.exit_code != 0) return std::nullopt;
    const auto x = number_after(read.out, "X=");
    const auto y = number_after(read.out, "Y=");
    const auto width = number_after(read.out, "WIDTH=");
    const auto height = number_after(read.out, "HEIGHT=");
    // A partial answer counts as none, so callers never see a geometry with a side left out.
    if (!x || !y || !width || !height) return std::nullopt;
    return WindowGeometry{*x, *y, *width, *height};
}

std::optional<WindowGeometry> screen_size() {
    const auto read = run_process({"xdotool", "getdisplaygeometry"});
    WindowGeometry screen;
    if (read.exit_code != 0 || std::sscanf(read.out.c_str(), "%d %d", &screen.width, &screen.height) != 2) {
        return std::nullopt;
    }
    return screen;
}

// Each step runs only when the one before it succeeded: focus for the keys, a click at (200, 200)
// into the source editor, then the typing with 30 ms between keys.
bool type_into_source(std::uint64_t window, std::string_view text) {
    const std::string id = std::to_string(window);
    return run_process({"xdotool", "windowfocus", "--sync", id}).exit_code == 0 &&
           hold_click(window, 200, 200) &&
           run_process({"xdotool", "type", "--delay", "30", std::string(text)}).exit_code == 0;
}

bool click(std::uint64_t window, PixelPoint at) { return hold_click(window, at.x, at.y); }

std::optional<PixelPoint> translate_button(std::uint64_t window) {
    const auto pixels = read_window_pixels(window);
    return pixels ? pixels->centre_of(accent, 6, 20, 480, 378, 580) : std::nullopt;
}

// An unreadable picture also gives 0, so a zero alone does not prove that the result is empty.
// Compare it with an earlier count, as ProgramRun::stream_answer does.
std::size_t result_ink(std::uint64_t window) {
    const auto pixels = read_window_pixels(window);
    // The dark theme writes the answer in light ink; the watermark is dimmer.
    return pixels ? pixels->brighter(170, result_left, result_top, result_right, result_bottom) : 0;
}

// Returns the path even when the window could not be read and no picture was written. The same
// name is overwritten by the next picture.
std::filesystem::path keep_picture(std::uint64_t window, std::string_view name) {
    const auto file = std::filesystem::temp_directory_path() / name;
    if (const auto pixels = read_window_pixels(window)) pixels->write_ppm(file);
    return file;
}

// Goes through SettingsStore, so the file has the form the program itself loads. False means that
// the update failed.
bool write_prepared_settings(const std::filesystem::path& data_folder, const std::string& origin,
                             const std::function<void(Settings&)>& adjust) {
    std::filesystem::create_directories(data_folder);
    const auto store = SettingsStore::load(data_folder / "settings.v2.json");
    const auto written = store->update([&](Settings& settings) {
        settings.default_provider = "OpenAICompatible";
        ProviderConfig& compatible = settings.providers["OpenAICompatible"];
        compatible.model = "test-model";
        compatible.base_url = origin + "/v1";
        compatible.key_host = origin;
        // Only marks a key as present; the key itself is put into the keyring by
        // ProgramRun::store_key.
        compatible.has_api_key = true;
        settings.onboarding_offered = true;
        settings.interface_language = "en";
        settings.default_target_language = "de";
        settings.auto_translate_on_clipboard = false;
        settings.preconnect = false;
        settings.theme_variant = "Dark";
        settings.window_width = 800;
        settings.window_height = 640;
        // Runs last, so a test can override any of the values above.
        if (adjust) adjust(settings);
    });
    return written.has_value();
}

}  // namespace vellumary::test
