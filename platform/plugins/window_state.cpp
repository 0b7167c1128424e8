// The window-state plugin on GTK: gives a window its saved state when it is
// made, follows its changes through the GtkWindow's own signals and writes
// the file shortly after the last change and once more at exit.
#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "plugins/plugins.h"
#include "plugins/window_state_file.h"
#include "shell/backend.h"

namespace plugins {
namespace {

using window_state_file::SavedWindow;
using window_state_file::SavedWindows;
namespace ws = window_state_file;

// Changes come in bursts while a window is dragged or resized.
constexpr guint kSaveDelayMs = 500;

struct Store {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
  uint32_t flags = 0;
  SavedWindows windows;                 // what is known now, all properties
  std::optional<SavedWindows> written;  // what the file holds; nothing when unknown or corrupt
  // Main thread only: the windows followed, and the pending save.
  std::map<std::string, GtkWindow*> tracked;
  guint timer = 0;

  // Writes when anything changed since the last write.
  void flush() {
    std::lock_guard lock(mutex);
    if (!file) return;
    SavedWindows kept;
    for (const auto& [label, w] : windows) kept.emplace(label, ws::keep_only(w, flags));
    if (written && *written == kept) return;
    if (auto s = ws::save(*file, kept); !s) {
      std::fprintf(stderr, "tovrel: the window state was not saved: %s\n", s.error().message.c_str());
      return;
    }
    written = std::move(kept);
  }

  // Takes what a window shows now. Size and position only while it is on
  // screen and neither maximized nor full screen: they are what it returns
  // to from either.
  void capture(const std::string& label, GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    bool maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    bool fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    std::lock_guard lock(mutex);
    SavedWindow& w = windows[label];
    w.maximized = maximized;
    w.fullscreen = fullscreen;
    w.decorated = gtk_window_get_decorated(window) != FALSE;
    w.visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window)) && !maximized && !fullscreen &&
        !(state & GDK_WINDOW_STATE_ICONIFIED)) {
      int width = 0, height = 0, x = 0, y = 0;
      gtk_window_get_size(window, &width, &height);
      gtk_window_get_position(window, &x, &y);
      if (width > 0 && height > 0) {
        w.width = width;
        w.height = height;
      }
      w.x = x;
      w.y = y;
    }
  }

  void capture_all() {
    for (const auto& [label, window] : tracked) capture(label, window);
  }

  void cancel_timer() {
    if (timer) g_source_remove(timer);
    timer = 0;
  }
};

// One per followed window, owned by the GtkWindow.
struct Tracker {
  std::shared_ptr<Store> store;
  std::string label;
};

gboolean save_later_fired(gpointer data) {
  auto& store = *static_cast<std::shared_ptr<Store>*>(data);
  store->timer = 0;
  store->capture_all();
  store->flush();
  return G_SOURCE_REMOVE;
}

// The state is read when the timer fires, after GTK has handled the events
// (its own configure handler ends the emission, so a handler run after it
// would never be called).
void save_later(const std::shared_ptr<Store>& store) {
  store->cancel_timer();
  store->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kSaveDelayMs, save_later_fired, new std::shared_ptr<Store>(store),
      [](gpointer data) { delete static_cast<std::shared_ptr<Store>*>(data); });
}

gboolean on_event(GtkWidget*, GdkEvent*, gpointer data) {
  save_later(static_cast<Tracker*>(data)->store);
  return FALSE;
}

void on_changed(GtkWidget*, gpointer data) { save_later(static_cast<Tracker*>(data)->store); }

void on_decorated(GObject*, GParamSpec*, gpointer data) { save_later(static_cast<Tracker*>(data)->store); }

void on_destroy(GtkWidget* widget, gpointer data) {
  auto& t = *static_cast<Tracker*>(data);
  t.store->capture(t.label, GTK_WINDOW(widget));
  t.store->tracked.erase(t.label);
  t.store->cancel_timer();
  t.store->capture_all();
  t.store->flush();
}

std::vector<ws::Rect> monitors_of(GtkWindow* window) {
  std::vector<ws::Rect> rects;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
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

void restore(GtkWindow* window, const SavedWindow& saved) {
  if (saved.width && saved.height) gtk_window_resize(window, *saved.width, *saved.height);
  if (saved.x && saved.y && ws::on_a_monitor(*saved.x, *saved.y, monitors_of(window)))
    gtk_window_move(window, *saved.x, *saved.y);
  if (saved.decorated) gtk_window_set_decorated(window, *saved.decorated);
  if (saved.maximized.value_or(false)) gtk_window_maximize(window);
  if (saved.fullscreen.value_or(false)) gtk_window_fullscreen(window);
  // Only when visibility is among the kept properties (the program leaves it
  // out, so its windows are shown and hidden by the program alone).
  if (saved.visible) gtk_widget_set_visible(GTK_WIDGET(window), *saved.visible);
}

class WindowState : public shell::Plugin {
 public:
  WindowState(std::string filename, uint32_t flags) : filename_(std::move(filename)), store_(std::make_shared<Store>()) {
    store_->flags = flags;
  }

  std::string name() const override { return "window-state"; }

  shell::Status on_build(shell::AppHandle& app) override {
    auto dir = app.app_config_dir();
    if (!dir) {
      std::fprintf(stderr, "tovrel: window state is not kept: %s\n", dir.error().message.c_str());
      return {};
    }
    std::lock_guard lock(store_->mutex);
    store_->file = dir.value() / filename_;
    store_->written = ws::load(*store_->file);
    if (store_->written) store_->windows = *store_->written;
    return {};
  }

  void on_window_created(shell::Window& window) override {
    auto impl = window.backend();
    if (!impl) return;
    auto* gtk = static_cast<GtkWindow*>(impl->native_window());
    if (!gtk || !GTK_IS_WINDOW(gtk)) return;

    std::optional<SavedWindow> saved;
    {
      std::lock_guard lock(store_->mutex);
      if (auto it = store_->windows.find(window.label()); it != store_->windows.end())
        saved = ws::keep_only(it->second, store_->flags);
    }
    if (saved) restore(gtk, *saved);

    store_->tracked[window.label()] = gtk;
    auto* tracker = new Tracker{store_, window.label()};
    g_object_set_data_full(G_OBJECT(gtk), "tovrel-window-state", tracker,
                           [](gpointer data) { delete static_cast<Tracker*>(data); });
    g_signal_connect(gtk, "configure-event", G_CALLBACK(on_event), tracker);
    g_signal_connect(gtk, "window-state-event", G_CALLBACK(on_event), tracker);
    g_signal_connect(gtk, "show", G_CALLBACK(on_changed), tracker);
    g_signal_connect(gtk, "hide", G_CALLBACK(on_changed), tracker);
    g_signal_connect(gtk, "notify::decorated", G_CALLBACK(on_decorated), tracker);
    g_signal_connect(gtk, "destroy", G_CALLBACK(on_destroy), tracker);
  }

  void on_exit(shell::AppHandle& app) override {
    // The windows are still there when the loop has ended; off the main
    // thread only what is known already is written.
    if (app.is_main_thread()) {
      store_->cancel_timer();
      store_->capture_all();
    }
    store_->flush();
  }

 private:
  std::string filename_;
  std::shared_ptr<Store> store_;
};

}  // namespace

shell::PluginPtr window_state(std::string filename, uint32_t flags) {
  return std::make_shared<WindowState>(std::move(filename), flags);
}

}  // namespace plugins
