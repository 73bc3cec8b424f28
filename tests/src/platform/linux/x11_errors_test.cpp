// The process's X error handler and the window's video layer, which keeps the handler it finds
// when it starts and hands it every error it does not want itself.
#include <gtest/gtest.h>

#include "src/platform/linux/x11.h"
#include "support/captured_log.h"

namespace vellumary {
namespace {

// A stand-in for the video layer's handler: it passes every error on to the one it found.
XErrorHandler found_by_video = nullptr;
int video_calls = 0;
int video_depth = 0;
constexpr int loop_guard = 8;

int video_handler(Display* display, XErrorEvent* event) {
    ++video_calls;
    // A handler that calls back into this one would go on for ever; the guard ends it here.
    if (video_depth >= loop_guard) return 0;
    ++video_depth;
    const int result = found_by_video != nullptr ? found_by_video(display, event) : 0;
    --video_depth;
    return result;
}

XErrorHandler current_handler() {
    const XErrorHandler current = XSetErrorHandler(nullptr);
    (void)XSetErrorHandler(current);
    return current;
}

TEST(XErrorHandler, PutInBeforeTheVideoLayerAnErrorOfTheWindowsConnectionIsLoggedOnce) {
    x11::install_error_handler();
    found_by_video = XSetErrorHandler(video_handler);  // the window's video layer starts
    x11::install_error_handler();                      // the hot keys open their connection later
    EXPECT_EQ(current_handler(), &video_handler) << "a later connection put its handler over the video layer's";

    const test::CapturedLog log(log::Level::Warn);
    // The window's connection is none of the project's: its address is only compared.
    alignas(Display*) char window_connection = 0;
    Display* display = reinterpret_cast<Display*>(&window_connection);
    XErrorEvent error{};
    error.display = display;
    error.error_code = BadWindow;
    error.request_code = 25;  // SendEvent, to a drag source that is gone
    error.resourceid = 0x2a00007;
    video_calls = 0;
    EXPECT_EQ(current_handler()(display, &error), 0);
    EXPECT_EQ(video_calls, 1) << "the error went round between the handlers";
    EXPECT_EQ(log.messages("Vellumary::x11"),
              std::vector<std::string>{"X error 3 of request 25.0 on resource 0x2a00007 ignored"});

    (void)XSetErrorHandler(found_by_video);  // the video layer ends and puts back what it found
    found_by_video = nullptr;
}

}  // namespace
}  // namespace vellumary
