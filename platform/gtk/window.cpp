// One window: a GtkWindow holding a WebKitWebView, its making, the toolkit's
// events turned into the shell's window events, and the operations the
// shell asks of it. Its chrome, the menu bar's keys, the navigation policy
// and the page bridge's messages each have a file of their own.
#include <cstdio>

#include "gtk/backend.h"
#include "gtk/badge.h"
#include "gtk/desktop_id.h"
#include "gtk/local_pages.h"
#include "gtk/native_dialogs_gtk.h"
#include "gtk/page_scripts.h"
#include "shell/startup_trace.h"

namespace gtk_backend {

const char* const GtkWindowBackend::kOwnerKey = "tovrel-window";

namespace {

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  if (source.empty()) return;
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Turns off the engine features that slow a hidden page down.
void keep_running_in_background(WebKitSettings* settings) {
  static const char* const kThrottling[] = {"HiddenPageDOMTimerThrottling", "HiddenPageCSSAnimationSuspension",
                                            "DOMTimersThrottling"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* name : kThrottling)
      if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

GtkWindowBackend::GtkWindowBackend(GtkBackend& backend, shell::WindowConfig config)
    : backend_(backend), config_(std::move(config)) {}

GtkWindowBackend::~GtkWindowBackend() {
  if (window_ && !destroyed_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (web_view_) {
      g_signal_handlers_disconnect_by_data(web_view_, this);
      g_object_set_data(G_OBJECT(web_view_), kOwnerKey, nullptr);
    }
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

shell::Window GtkWindowBackend::shell_window() {
  auto core = backend_.core();
  if (!core) return {};
  {
    std::lock_guard lock(core->windows_mutex);
    auto it = core->windows.find(config_.label);
    if (it != core->windows.end() && it->second.get() == this) return core->wrap(it->second);
  }
  return core->wrap(shared_from_this());
}

void GtkWindowBackend::add_user_scripts(WebKitUserContentManager* manager) {
  add_script(manager, config_.initialization_script);
  if (auto core = backend_.core())
    for (const auto& script : core->plugin_page_scripts()) add_script(manager, script);
  add_script(manager, drag_region_script());
}

shell::Status GtkWindowBackend::build() {
  install_chrome_style();
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!window_) return shell::make_error("GTK could not make a window");
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config_.width), static_cast<int>(config_.height));

  if (config_.overlay_titlebar) hide_system_titlebar();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_user_scripts(content);
  WebKitSettings* settings = webkit_settings_new();
  // A window.open outside a click must still reach the new-window handler
  // (which never opens a window) instead of being dropped by the engine.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (!config_.background_throttling) keep_running_in_background(settings);
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                           "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_set_data(G_OBJECT(web_view_), kOwnerKey, this);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(web_view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(web_view_, "user-message-received", G_CALLBACK(on_user_message), this);
  connect_script_dialogs(web_view_);
  // The first page loads before the rest of the window is built: starting
  // the web process is the longest stage of the start, and the widgets
  // below are made while it runs.
  if (!config_.local_page.empty()) {
    webkit_web_view_load_uri(web_view_, local_page_url(config_.local_page).c_str());
    shell::startup_stage("first page loading");
  }
  // Dropped files and data go to the page either way: this backend has no
  // drop handling of its own in front of the web view.

  GtkWidget* overlay = gtk_overlay_new();
  // The minimum inner size holds the page, not the window's decorations.
  gtk_widget_set_size_request(overlay, static_cast<int>(config_.min_width), static_cast<int>(config_.min_height));
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view_));
  if (config_.overlay_titlebar) gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_window_buttons());

  attach_menu_bar(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show_all(overlay);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     shell::WindowEvent event;
                     event.kind = shell::WindowEvent::Kind::ScaleFactorChanged;
                     static_cast<GtkWindowBackend*>(self)->dispatch(event);
                   }),
                   this);
  g_signal_connect(window_, "show", G_CALLBACK(on_shown_or_hidden), this);
  g_signal_connect(window_, "hide", G_CALLBACK(on_shown_or_hidden), this);
  g_signal_connect(window_, "notify::decorated", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<GtkWindowBackend*>(self)->dispatch_state_changed();
                   }),
                   this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key_release), this);
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

// ---- events ----

shell::Status GtkWindowBackend::gone() { return shell::make_error("the window is gone"); }

void GtkWindowBackend::dispatch(const shell::WindowEvent& event) {
  if (auto core = backend_.core()) core->dispatch_window_event(config_.label, event);
}

gboolean GtkWindowBackend::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  auto keep = w->shared_from_this();
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::CloseRequested;
  w->dispatch(event);
  // TRUE keeps the window.
  return *event.prevented ? TRUE : FALSE;
}

void GtkWindowBackend::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  if (w->destroyed_) return;
  // The shell drops its reference while it handles the event.
  auto keep = w->shared_from_this();
  w->destroyed_ = true;
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::Destroyed;
  w->dispatch(event);
  // The web view may outlive the window for a moment (a download holds it).
  if (w->web_view_) g_object_set_data(G_OBJECT(w->web_view_), kOwnerKey, nullptr);
  w->web_view_ = nullptr;
  w->menu_bar_ = nullptr;
  w->window_ = nullptr;
}

gboolean GtkWindowBackend::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::Focused;
  event.focused = true;
  static_cast<GtkWindowBackend*>(self)->dispatch(event);
  return FALSE;
}

gboolean GtkWindowBackend::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  w->alt_alone_ = false;
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::Focused;
  event.focused = false;
  w->dispatch(event);
  return FALSE;
}

gboolean GtkWindowBackend::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  if (e->width != w->last_width_ || e->height != w->last_height_) {
    w->last_width_ = e->width;
    w->last_height_ = e->height;
    shell::WindowEvent event;
    event.kind = shell::WindowEvent::Kind::Resized;
    w->dispatch(event);
  }
  if (e->x != w->last_x_ || e->y != w->last_y_) {
    w->last_x_ = e->x;
    w->last_y_ = e->y;
    shell::WindowEvent event;
    event.kind = shell::WindowEvent::Kind::Moved;
    w->dispatch(event);
  }
  return FALSE;
}

gboolean GtkWindowBackend::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  w->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // Focus comes as a shell event of its own.
  if (e->changed_mask & ~GDK_WINDOW_STATE_FOCUSED) w->dispatch_state_changed();
  return FALSE;
}

void GtkWindowBackend::on_shown_or_hidden(GtkWidget*, gpointer self) {
  static_cast<GtkWindowBackend*>(self)->dispatch_state_changed();
}

void GtkWindowBackend::dispatch_state_changed() {
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::StateChanged;
  dispatch(event);
}

// ---- window operations ----

shell::Status GtkWindowBackend::navigate(const std::string& url) {
  if (!web_view_) return gone();
  webkit_web_view_load_uri(web_view_, url.c_str());
  return {};
}

shell::Status GtkWindowBackend::eval(const std::string& script) {
  if (!web_view_) return gone();
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

shell::Status GtkWindowBackend::eval_with_result(const std::string& script,
                                                 std::function<void(std::string)> callback) {
  if (!web_view_) return gone();
  auto* held = new std::function<void(std::string)>(std::move(callback));
  webkit_web_view_evaluate_javascript(
      web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> cb(static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A script that throws gets no answer; the caller has a deadline.
        if (!value) {
          g_clear_error(&error);
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        if (*cb) (*cb)(text);
      },
      held);
  return {};
}

shell::Status GtkWindowBackend::set_zoom(double factor) {
  if (!web_view_) return gone();
  webkit_web_view_set_zoom_level(web_view_, factor);
  return {};
}

shell::Status GtkWindowBackend::show() {
  if (!window_) return gone();
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

shell::Status GtkWindowBackend::hide() {
  if (!window_) return gone();
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

shell::Status GtkWindowBackend::unminimize() {
  if (!window_) return gone();
  gtk_window_deiconify(window_);
  return {};
}

shell::Status GtkWindowBackend::minimize() {
  if (!window_) return gone();
  gtk_window_iconify(window_);
  return {};
}

shell::Status GtkWindowBackend::set_focus() {
  if (!window_) return gone();
  gtk_window_present(window_);
  return {};
}

shell::Status GtkWindowBackend::toggle_maximize() {
  if (!window_) return gone();
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  return {};
}

shell::Result<bool> GtkWindowBackend::is_focused() {
  if (!window_) return gone().error();
  return static_cast<bool>(gtk_window_is_active(window_));
}

shell::Result<bool> GtkWindowBackend::is_fullscreen() {
  if (!window_) return gone().error();
  return fullscreen_;
}

shell::Result<bool> GtkWindowBackend::is_visible() {
  if (!window_) return gone().error();
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

shell::Status GtkWindowBackend::set_fullscreen(bool on) {
  if (!window_) return gone();
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
  return {};
}

void GtkWindowBackend::toggle_fullscreen() { (void)set_fullscreen(!fullscreen_); }

shell::Status GtkWindowBackend::set_badge_count(std::optional<int64_t> count) {
  return emit_launcher_badge(desktop_id(), count);
}

std::shared_ptr<GtkWindowBackend> GtkWindowBackend::owning(WebKitWebView* view) {
  auto* w = view ? static_cast<GtkWindowBackend*>(g_object_get_data(G_OBJECT(view), kOwnerKey)) : nullptr;
  return w ? w->weak_from_this().lock() : nullptr;
}

void GtkWindowBackend::request_close() {
  if (window_) gtk_window_close(window_);
}

}  // namespace gtk_backend
