// Where a window is and how it shows: what the window-state plugin reads
// and gives back, through the shell's window calls.
#include "gtk/backend.h"

namespace gtk_backend {

shell::Result<shell::WindowPlacement> GtkWindowBackend::placement() {
  if (!window_) return gone().error();
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  shell::WindowPlacement p;
  p.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  p.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  p.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  p.decorated = gtk_window_get_decorated(window_) != FALSE;
  p.visible = gtk_widget_get_visible(widget) != FALSE;
  p.on_screen = gdk && gtk_widget_get_mapped(widget);
  if (p.on_screen) {
    gtk_window_get_size(window_, &p.width, &p.height);
    gtk_window_get_position(window_, &p.x, &p.y);
  }
  return p;
}

shell::Result<std::vector<shell::ScreenRect>> GtkWindowBackend::monitors() {
  if (!window_) return gone().error();
  std::vector<shell::ScreenRect> rects;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    rects.push_back({g.x, g.y, g.width, g.height});
  }
  return rects;
}

shell::Status GtkWindowBackend::set_size(int width, int height) {
  if (!window_) return gone();
  gtk_window_resize(window_, width, height);
  return {};
}

shell::Status GtkWindowBackend::set_position(int x, int y) {
  if (!window_) return gone();
  gtk_window_move(window_, x, y);
  return {};
}

shell::Status GtkWindowBackend::maximize() {
  if (!window_) return gone();
  gtk_window_maximize(window_);
  return {};
}

shell::Status GtkWindowBackend::set_decorated(bool on) {
  if (!window_) return gone();
  gtk_window_set_decorated(window_, on);
  return {};
}

}  // namespace gtk_backend
