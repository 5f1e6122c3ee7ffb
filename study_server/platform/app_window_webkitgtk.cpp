/*
 * Provides the Linux window. window_available checks for an X11 or Wayland display and initialises
 * GTK, which run_app_window needs before it can create a window holding a WebKit web view.
 * run_app_window loads either the URL or the given HTML, then blocks in the GTK main loop until
 * the window is destroyed.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <stdexcept>

#include "study_server/platform/app_window.h"

namespace velkor {

bool window_available(std::string& reason) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Either variable being set and non-empty is enough; an empty value counts as unset.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        reason = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return false;
    }
    // gtk_init_check returns false instead of exiting when the display cannot be opened, so the
    // caller can report why.
    if (!gtk_init_check(nullptr, nullptr)) {
        reason = "GTK cannot open the display";
        return false;
    }
    return true;
}

void run_app_window(const WindowOptions& options, const std::string& url, const std::string& html) {
    // WebKitGTK's DMA-BUF renderer shows a blank page on some virtual
    // machines and older drivers; the shared-memory path works everywhere.
    // Drop this once the supported distributions ship WebKitGTK with the fix.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) throw std::runtime_error("GTK could not create a window");
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    // Only the minimum size is applied; the other geometry fields are ignored because of the
    // GDK_HINT_MIN_SIZE mask.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    GtkWidget* view = webkit_web_view_new();
    if (!view) {
        gtk_widget_destroy(window);
        throw std::runtime_error("WebKitGTK could not create a web view");
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window quits the main loop, so gtk_main returns and this function ends.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    if (!url.empty())
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), nullptr);

    gtk_widget_show_all(window);
    gtk_main();
}

}  // namespace velkor
