// A window of the application with its web view. Cheap to copy; usable from
// any thread: calls from other threads are carried to the main thread
// (setters are queued in order, questions wait for their answer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/result.h"
#include "url/url.h"

namespace shell {

class WindowBackend;
class AppCore;

// The toolkit's own web view object (WebKitWebView* in the GTK backend).
struct NativeWebView {
  void* handle = nullptr;
};

enum class NavigationAnswer { Load, Refuse };
enum class NewWindowAnswer { Allow, Deny };

// Download events as the web view reports them.
struct DownloadRequested {
  url::Url url;
  std::string destination;  // the path the shell proposes
};
struct DownloadFinished {
  url::Url url;
  std::optional<std::string> path;
  bool success = false;
};
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

class Window;

// Opaque description of a requested new window; released unread.
struct NewWindowFeatures {};

struct WindowConfig {
  std::string label;
  std::string title;
  // Path of an embedded page ("index.html") served from the local origin.
  std::string local_page;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  // The page draws the bar; only the window buttons float over it.
  bool overlay_titlebar = false;
  bool hidden_title = false;
  std::optional<std::pair<double, double>> traffic_light_position;
  // Run at document start in the main frame of every page.
  std::string initialization_script;
  bool drag_drop_enabled = true;
  bool background_throttling = true;
  std::function<NavigationAnswer(const url::Url&)> on_navigation;
  std::function<NewWindowAnswer(const url::Url&, NewWindowFeatures)> on_new_window;
  std::function<bool(Window, const DownloadEvent&)> on_download;
};

// What happens to a window; a close request may be prevented.
// StateChanged: maximized, minimized or full screen came or went, the
// window was shown or hidden, or its decorations were turned on or off.
struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Resized, Moved, ScaleFactorChanged, StateChanged };
  Kind kind = Kind::CloseRequested;
  bool focused = false;  // for Focused
  void prevent_close() const {
    if (prevented) *prevented = true;
  }
  std::shared_ptr<bool> prevented = std::make_shared<bool>(false);
};

// A rectangle on the screen, in the desktop's coordinates.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// What a window shows now. Size and position mean something only while it
// is on screen (mapped); they are its own, without the desktop's frame.
struct WindowPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  bool on_screen = false;
  bool maximized = false, minimized = false, fullscreen = false;
  bool visible = false;  // shown by the program, whether mapped yet or not
  bool decorated = true;
};

class Window {
 public:
  Window() = default;
  Window(std::shared_ptr<WindowBackend> impl, std::shared_ptr<AppCore> core);

  explicit operator bool() const { return impl_ != nullptr; }
  const std::string& label() const;

  Status navigate(const url::Url& target) const;
  // Runs a script in the page without waiting for it.
  Status eval(std::string script) const;
  // Runs a script; the callback gets the value as JSON text ("\"busy\"")
  // on the main thread. It may come late or never.
  Status eval_with_result(std::string script, std::function<void(std::string json)> callback) const;
  Status set_zoom(double factor) const;
  Status show() const;
  Status hide() const;
  Status unminimize() const;
  Status minimize() const;
  Status set_focus() const;
  Status toggle_maximize() const;
  Status start_dragging() const;
  Result<bool> is_focused() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_visible() const;
  Status set_fullscreen(bool on) const;
  Result<WindowPlacement> placement() const;
  // The monitors of the window's screen.
  Result<std::vector<ScreenRect>> monitors() const;
  Status set_size(int width, int height) const;
  Status set_position(int x, int y) const;
  Status maximize() const;
  Status set_decorated(bool on) const;
  // Nothing removes the badge.
  Status set_badge_count(std::optional<int64_t> count) const;
  // Runs `work` with the native web view on the main thread.
  Status with_webview(std::function<void(NativeWebView)> work) const;

  std::shared_ptr<WindowBackend> backend() const { return impl_; }

 private:
  std::shared_ptr<WindowBackend> impl_;
  std::shared_ptr<AppCore> core_;
};

}  // namespace shell
