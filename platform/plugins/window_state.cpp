// The window-state plugin: gives a window its saved state when it is made,
// follows its changes through the shell's window events and writes the file
// shortly after the last change and once more at exit.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "plugins/plugins.h"
#include "plugins/window_state_file.h"

namespace plugins {
namespace {

using window_state_file::SavedWindow;
using window_state_file::SavedWindows;
namespace ws = window_state_file;

// Changes come in bursts while a window is dragged or resized.
constexpr std::chrono::milliseconds kSaveDelay{500};

struct Store {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
  uint32_t flags = 0;
  SavedWindows windows;                 // what is known now, all properties
  std::optional<SavedWindows> written;  // what the file holds; nothing when unknown or corrupt
  // Not owned: the application holds its plugins.
  std::weak_ptr<shell::AppCore> core;
  // Main thread only: the windows followed, and which save is the pending
  // one (a later change or a save made meanwhile outdates a queued one).
  std::set<std::string> tracked;
  uint64_t pending = 0;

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
  void capture(const std::string& label, const shell::Window& window) {
    auto now = window.placement();
    if (!now) return;
    const shell::WindowPlacement& p = now.value();
    std::lock_guard lock(mutex);
    SavedWindow& w = windows[label];
    w.maximized = p.maximized;
    w.fullscreen = p.fullscreen;
    w.decorated = p.decorated;
    w.visible = p.visible;
    if (p.on_screen && !p.maximized && !p.fullscreen && !p.minimized) {
      if (p.width > 0 && p.height > 0) {
        w.width = p.width;
        w.height = p.height;
      }
      w.x = p.x;
      w.y = p.y;
    }
  }

  void capture_all() {
    auto app = core.lock();
    if (!app) return;
    shell::AppHandle handle(app);
    for (const auto& label : tracked)
      if (auto window = handle.get_window(label)) capture(label, *window);
  }

  void cancel_save() { ++pending; }
};

// The state is read when the delay is over, after the toolkit has finished
// with the events that announced the change.
void save_later(const std::shared_ptr<Store>& store) {
  auto app = store->core.lock();
  if (!app) return;
  uint64_t mine = ++store->pending;
  (void)shell::AppHandle(app).run_on_main_after(kSaveDelay, [store, mine] {
    if (store->pending != mine) return;
    store->capture_all();
    store->flush();
  });
}

std::vector<ws::Rect> monitors_of(const shell::Window& window) {
  std::vector<ws::Rect> rects;
  if (auto monitors = window.monitors())
    for (const auto& m : monitors.value()) rects.push_back({m.x, m.y, m.width, m.height});
  return rects;
}

void restore(const shell::Window& window, const SavedWindow& saved) {
  if (saved.width && saved.height) (void)window.set_size(*saved.width, *saved.height);
  if (saved.x && saved.y && ws::on_a_monitor(*saved.x, *saved.y, monitors_of(window)))
    (void)window.set_position(*saved.x, *saved.y);
  if (saved.decorated) (void)window.set_decorated(*saved.decorated);
  if (saved.maximized.value_or(false)) (void)window.maximize();
  if (saved.fullscreen.value_or(false)) (void)window.set_fullscreen(true);
  // Only when visibility is among the kept properties (the program leaves it
  // out, so its windows are shown and hidden by the program alone).
  if (saved.visible) (void)(*saved.visible ? window.show() : window.hide());
}

class WindowState : public shell::Plugin {
 public:
  WindowState(std::string filename, uint32_t flags) : filename_(std::move(filename)), store_(std::make_shared<Store>()) {
    store_->flags = flags;
  }

  std::string name() const override { return "window-state"; }

  shell::Status on_build(shell::AppHandle& app) override {
    store_->core = app.core();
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
    if (!window) return;
    std::optional<SavedWindow> saved;
    {
      std::lock_guard lock(store_->mutex);
      if (auto it = store_->windows.find(window.label()); it != store_->windows.end())
        saved = ws::keep_only(it->second, store_->flags);
    }
    if (saved) restore(window, *saved);
    store_->tracked.insert(window.label());
  }

  void on_window_event(shell::Window& window, const shell::WindowEvent& event) override {
    if (!window || !store_->tracked.count(window.label())) return;
    using Kind = shell::WindowEvent::Kind;
    switch (event.kind) {
      case Kind::Resized:
      case Kind::Moved:
      case Kind::StateChanged: save_later(store_); break;
      case Kind::Destroyed:
        store_->capture(window.label(), window);
        store_->tracked.erase(window.label());
        store_->cancel_save();
        store_->capture_all();
        store_->flush();
        break;
      default: break;
    }
  }

  void on_exit(shell::AppHandle& app) override {
    // The windows are still there when the loop has ended; off the main
    // thread only what is known already is written.
    if (app.is_main_thread()) {
      store_->cancel_save();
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
