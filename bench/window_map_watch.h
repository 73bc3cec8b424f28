// Watching the X display's root window for a process's first top-level window to be mapped: what
// a person sees of a program's start, from outside it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace vellumary::bench {

// A connection of its own that hears every top-level window of the screen being mapped; made
// before the process starts, so that no map is missed.
class MapWatch {
public:
    using Clock = std::chrono::steady_clock;

    MapWatch() : display_(XOpenDisplay(nullptr), XCloseDisplay) {
        if (!display_) return;
        pid_atom_ = XInternAtom(display_.get(), "_NET_WM_PID", False);
        XSelectInput(display_.get(), DefaultRootWindow(display_.get()), SubstructureNotifyMask);
        XSync(display_.get(), True);
    }

    [[nodiscard]] bool open() const { return display_ != nullptr; }

    // When the first window of the process that a window manager would manage (not override-
    // redirect, carrying the process's _NET_WM_PID) was mapped; none by the deadline. With
    // `describe`, each map heard is told on standard error (to check what a peer maps first).
    [[nodiscard]] std::optional<Clock::time_point> first_map(int pid, Clock::time_point deadline, bool describe = false) {
        Display* display = display_.get();
        while (true) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != MapNotify || event.xmap.override_redirect) continue;
                const Clock::time_point heard = Clock::now();
                const auto owner = pid_of(event.xmap.window);
                if (describe) tell(event.xmap.window, owner);
                if (owner == pid) return heard;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            (void)poll(&connection, 1, static_cast<int>(left));
        }
    }

private:
    [[nodiscard]] std::optional<long> pid_of(Window window) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::optional<long> pid;
        if (XGetWindowProperty(display_.get(), window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr && format == 32 && count == 1) {
            pid = *reinterpret_cast<const long*>(data);
        }
        if (data != nullptr) XFree(data);
        return pid;
    }

    void tell(Window window, std::optional<long> owner) const {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_.get(), window, &attributes);
        char* name = nullptr;
        XFetchName(display_.get(), window, &name);
        std::fprintf(stderr, "mapped 0x%lx pid %ld %dx%d \"%s\"\n", window, owner.value_or(-1), attributes.width,
                     attributes.height, name != nullptr ? name : "");
        if (name != nullptr) XFree(name);
    }

    std::unique_ptr<Display, int (*)(Display*)> display_;
    Atom pid_atom_ = None;
};

}  // namespace vellumary::bench
