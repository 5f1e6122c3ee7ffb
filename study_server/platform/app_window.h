#pragma once
// The desktop window that shows the study pages in an embedded web view. One
// implementation file per window toolkit: WebKitGTK on Linux
// (app_window_webkitgtk.cpp), Microsoft Edge in app mode on Windows
// (app_window_edge_windows.cpp).

#include <filesystem>
#include <string>

namespace velkor {

struct WindowOptions {
    std::string title;
    int width = 1200;
    int height = 800;
    int min_width = 800;
    int min_height = 600;
    // A folder the window may keep its browser profile in (Edge app mode).
    std::filesystem::path profile_dir;
};

// Whether a window can be shown on this desktop; if not, `reason` says why.
// Call once, on the main thread, before any other window call.
bool window_available(std::string& reason);

// Shows `url` (or, when `url` is empty, the document `html`) and runs the
// window loop on the calling thread until the user closes the window.
// Throws std::runtime_error when the window cannot be created.
void run_app_window(const WindowOptions& options, const std::string& url, const std::string& html);

}  // namespace velkor
