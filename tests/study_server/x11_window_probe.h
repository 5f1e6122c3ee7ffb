#pragma once
// Looks at, and closes, a top-level X11 window by its title, as a window
// manager would. Kept apart so Xlib's macros stay out of the tests.

#include <string>

namespace velkor::testing {

struct ProbedWindow {
    bool found = false;
    int width = 0;
    int height = 0;
    int min_width = 0;   // 0: no minimum size hint
    int min_height = 0;
};

// Waits up to `timeout_ms` for a window titled `title` on `display`.
ProbedWindow probe_window(const std::string& display, const std::string& title, int timeout_ms);

// Asks the window titled `title` to close (WM_DELETE_WINDOW). Returns false
// when there is no such window.
bool request_window_close(const std::string& display, const std::string& title);

}  // namespace velkor::testing
