// What a toolkit backend provides. The shell's common code (builder, handle,
// command dispatch with its permission check, menus, events) sits on top;
// a backend only translates to its toolkit. Backend calls come on the main
// thread unless marked otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/menu.h"
#include "shell/result.h"
#include "shell/window.h"

namespace shell {

class AppCore;

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual const std::string& label() const = 0;
  // All of these run on the main thread; Window carries calls there.
  virtual Status navigate(const std::string& url) = 0;
  virtual Status eval(const std::string& script) = 0;
  virtual Status eval_with_result(const std::string& script, std::function<void(std::string)> callback) = 0;
  virtual Status set_zoom(double factor) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status start_dragging() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Result<WindowPlacement> placement() = 0;
  virtual Result<std::vector<ScreenRect>> monitors() = 0;
  virtual Status set_size(int width, int height) = 0;
  virtual Status set_position(int x, int y) = 0;
  virtual Status maximize() = 0;
  virtual Status set_decorated(bool on) = 0;
  virtual Status set_badge_count(std::optional<int64_t> count) = 0;
  virtual NativeWebView native_webview() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Prepares the toolkit; called by Builder::build on the main thread.
  virtual Status init(std::shared_ptr<AppCore> core) = 0;
  // Any thread.
  virtual bool is_main_thread() const = 0;
  // Any thread: queue work for the main thread; false once the loop is gone.
  virtual bool post(std::function<void()> work) = 0;
  // Any thread: the same, run no sooner than `delay` from now.
  virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  virtual Result<std::shared_ptr<WindowBackend>> create_window(const WindowConfig& config) = 0;
  // The built menu bar, shown in every window made afterwards.
  virtual Status install_menu(std::shared_ptr<MenuBar> bar) = 0;
  // Runs the loop: `ready` once it runs; returns when the loop ends.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;
  // The desktop clipboard's text (not the primary selection); nothing when
  // it holds none.
  virtual std::optional<std::string> clipboard_text() = 0;
};

}  // namespace shell
