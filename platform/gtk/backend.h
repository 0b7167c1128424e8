// The GTK 3 + WebKitGTK 4.1 backend. Internal to platform/gtk: the shell's
// common code reaches it through shell::Backend and shell::WindowBackend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_core.h"
#include "shell/backend.h"

namespace gtk_backend {

class GtkWindowBackend;

class GtkBackend : public shell::Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  shell::Status init(std::shared_ptr<shell::AppCore> core) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> work) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  shell::Result<std::shared_ptr<shell::WindowBackend>> create_window(const shell::WindowConfig& config) override;
  shell::Status install_menu(std::shared_ptr<shell::MenuBar> bar) override;
  void run(std::function<void()> ready) override;
  void quit() override;
  std::optional<std::string> clipboard_text() override;  // clipboard.cpp

  std::shared_ptr<shell::AppCore> core() const { return core_.lock(); }
  WebKitWebContext* web_context() const { return web_context_; }
  const std::shared_ptr<shell::MenuBar>& menu_bar() const { return menu_bar_; }

  // The window backend that owns a web view, or nullptr.
  std::shared_ptr<GtkWindowBackend> window_for(WebKitWebView* view) const;

 private:
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static void on_initialize_extensions(WebKitWebContext* context, gpointer self);

  std::weak_ptr<shell::AppCore> core_;
  WebKitWebContext* web_context_ = nullptr;
  std::shared_ptr<shell::MenuBar> menu_bar_;
  std::atomic<bool> loop_ended_{false};
  bool quit_before_run_ = false;
  std::optional<std::string> extension_dir_;
};

// The process's one GTK backend, once made (main thread).
GtkBackend* current_backend();

class GtkWindowBackend : public shell::WindowBackend, public std::enable_shared_from_this<GtkWindowBackend> {
 public:
  GtkWindowBackend(GtkBackend& backend, shell::WindowConfig config);
  ~GtkWindowBackend() override;

  // Makes the widgets; an error when the toolkit refuses.
  shell::Status build();

  const std::string& label() const override { return config_.label; }
  shell::Status navigate(const std::string& url) override;
  shell::Status eval(const std::string& script) override;
  shell::Status eval_with_result(const std::string& script, std::function<void(std::string)> callback) override;
  shell::Status set_zoom(double factor) override;
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status unminimize() override;
  shell::Status minimize() override;
  shell::Status set_focus() override;
  shell::Status toggle_maximize() override;
  shell::Status start_dragging() override;
  shell::Result<bool> is_focused() override;
  shell::Result<bool> is_fullscreen() override;
  shell::Result<bool> is_visible() override;
  shell::Status set_fullscreen(bool on) override;
  // window_placement.cpp
  shell::Result<shell::WindowPlacement> placement() override;
  shell::Result<std::vector<shell::ScreenRect>> monitors() override;
  shell::Status set_size(int width, int height) override;
  shell::Status set_position(int x, int y) override;
  shell::Status maximize() override;
  shell::Status set_decorated(bool on) override;
  shell::Status set_badge_count(std::optional<int64_t> count) override;
  shell::NativeWebView native_webview() override { return shell::NativeWebView{web_view_}; }

  // The window whose web view this is, or nullptr.
  static std::shared_ptr<GtkWindowBackend> owning(WebKitWebView* view);

  const shell::WindowConfig& config() const { return config_; }
  WebKitWebView* web_view() const { return web_view_; }
  GtkWindow* gtk_window() const { return window_; }
  GtkBackend& backend() const { return backend_; }
  // The shell's handle on this window (the registered one when there is).
  shell::Window shell_window();

  // Menu actions that act on this window.
  void request_close();
  void toggle_fullscreen();
  // Shows the hidden menu bar and opens its first menu (F10, a lone Alt).
  void show_menu_bar(GdkEvent* trigger);

 private:
  // window.cpp: the making, the window's events.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_shown_or_hidden(GtkWidget*, gpointer self);
  static shell::Status gone();
  static const char* const kOwnerKey;
  void add_user_scripts(WebKitUserContentManager* manager);
  void dispatch(const shell::WindowEvent& event);
  void dispatch_state_changed();

  // window_chrome.cpp: the window buttons, moves from the drag region.
  static void install_chrome_style();
  void hide_system_titlebar();
  GtkWidget* make_window_buttons();
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);

  // menu_bar_keys.cpp: the hidden menu bar.
  void attach_menu_bar(GtkOverlay* overlay);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_menu_bar_deactivate(GtkMenuShell*, gpointer self);
  void open_first_menu();

  // navigation_policy.cpp
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  void new_window_request(const char* uri);

  // bridge_messages.cpp
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);

  GtkBackend& backend_;
  shell::WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  bool destroyed_ = false;
  bool fullscreen_ = false;
  bool alt_alone_ = false;
  bool opening_menu_ = false;
  int last_width_ = -1, last_height_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
  // The last button press on the page while it is held: a window move
  // starts from it.
  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
    bool valid = false;
  } last_press_;
};

}  // namespace gtk_backend
