/*
 * Finds a window by its exact title by walking the X11 window tree depth first from the root. It
 * then either reads the window's size and minimum-size hint once the window is viewable, or sends
 * it the close request a window manager sends. Each public call opens its own display connection,
 * and the unique_ptr deleter closes that connection on every return after a successful open.
 */
#include "x11_window_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <thread>

namespace velkor::testing {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// True only when the window has a name equal to title. The fetched name is freed before returning.
bool has_title(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) return false;
    const bool same = title == name;
    XFree(name);
    return same;
}

// Checks from itself first, then its children in order, and returns the first match or 0. The
// children list is freed after the search.
Window find_titled(Display* display, Window from, const std::string& title) {
    if (has_title(display, from, title)) return from;
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, from, &root_return, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = find_titled(display, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

ProbedWindow probe_window(const std::string& display_name, const std::string& title, int timeout_ms) {
    ProbedWindow result;
    DisplayPtr display(XOpenDisplay(display_name.c_str()), &XCloseDisplay);
    if (!display) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Read once the window is on screen: before that, its hints may not be set yet.
    for (;;) {
        const Window window = find_titled(display.get(), DefaultRootWindow(display.get()), title);
        XWindowAttributes attributes{};
        // A window that exists but is not yet mapped is treated as no window, and the loop tries
        // again.
        if (window && XGetWindowAttributes(display.get(), window, &attributes) && attributes.map_state == IsViewable) {
            result.found = true;
            result.width = attributes.width;
            result.height = attributes.height;
            XSizeHints hints{};
            long supplied = 0;
            // The minimum is copied only when the PMinSize flag is set; otherwise it stays 0.
            if (XGetWMNormalHints(display.get(), window, &hints, &supplied) && (hints.flags & PMinSize)) {
                result.min_width = hints.min_width;
                result.min_height = hints.min_height;
            }
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Returns true once the message is sent and flushed, not when the window has actually closed.
bool request_window_close(const std::string& display_name, const std::string& title) {
    DisplayPtr display(XOpenDisplay(display_name.c_str()), &XCloseDisplay);
    if (!display) return false;
    const Window window = find_titled(display.get(), DefaultRootWindow(display.get()), title);
    if (!window) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    XFlush(display.get());
    return true;
}

}  // namespace velkor::testing
