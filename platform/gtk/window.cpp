// One window: a GtkWindow holding a WebKitWebView, the window buttons
// floating over the page when the page draws the title bar, and a menu bar
// that stays hidden until F10 or a lone Alt asks for it (its shortcuts work
// all the time).
#include <nlohmann/json.hpp>
#include <tovrel/settings.h>

#include <cstdio>

#include "gtk/backend.h"
#include "gtk/badge.h"
#include "gtk/local_pages.h"
#include "gtk/menu_bar.h"
#include "gtk/native_dialogs_gtk.h"
#include "gtk/page_scripts.h"
#include "shell/startup_trace.h"

namespace gtk_backend {

const char* const GtkWindowBackend::kOwnerKey = "tovrel-window";

namespace {

constexpr const char* kInvokeMessage = "tovrel:invoke";

shell::Status gone() { return shell::make_error("the window is gone"); }

// The window buttons and the menu bar, which float over the page.
const char* kButtonCss = R"CSS(
.tovrel-window-buttons button {
  min-width: 12px; min-height: 12px; padding: 0; margin: 0;
  border-radius: 9999px; border: 1px solid rgba(0, 0, 0, 0.12);
  box-shadow: none; background-image: none; outline: none;
}
.tovrel-window-buttons button.close { background-color: #ff5f57; }
.tovrel-window-buttons button.minimize { background-color: #febc2e; }
.tovrel-window-buttons button.maximize { background-color: #28c840; }
.tovrel-window-buttons button:hover { opacity: 0.85; }
.tovrel-window-buttons button:active { opacity: 0.7; }
menubar.tovrel-menu-bar { background-color: @theme_bg_color; }
)CSS";

void install_button_style() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kButtonCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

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

GtkWidget* GtkWindowBackend::make_window_buttons() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "tovrel-window-buttons");
  struct Button {
    const char* style;
    const char* tooltip;
    void (*action)(GtkButton*, gpointer);
  };
  const Button buttons[] = {
      {"close", "Close", [](GtkButton*, gpointer w) { static_cast<GtkWindowBackend*>(w)->request_close(); }},
      {"minimize", "Minimize", [](GtkButton*, gpointer w) { (void)static_cast<GtkWindowBackend*>(w)->minimize(); }},
      {"maximize", "Maximize",
       [](GtkButton*, gpointer w) { (void)static_cast<GtkWindowBackend*>(w)->toggle_maximize(); }},
  };
  for (const auto& b : buttons) {
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_size_request(button, 12, 12);
    gtk_widget_set_valign(button, GTK_ALIGN_START);
    gtk_widget_set_tooltip_text(button, b.tooltip);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), b.style);
    g_signal_connect(button, "clicked", G_CALLBACK(b.action), this);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  auto [x, y] = config_.traffic_light_position.value_or(std::make_pair(16.0, 22.0));
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_widget_set_margin_start(box, static_cast<int>(x));
  gtk_widget_set_margin_top(box, static_cast<int>(y));
  return box;
}

shell::Status GtkWindowBackend::build() {
  install_button_style();
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!window_) return shell::make_error("GTK could not make a window");
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config_.width), static_cast<int>(config_.height));

  if (config_.overlay_titlebar) {
    // Client-side decorations with an empty, hidden title bar: no system
    // bar, but the toolkit's resize edges stay.
    GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(titlebar, TRUE);
    gtk_window_set_titlebar(window_, titlebar);
  }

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

  if (auto bar = backend_.menu_bar()) {
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, group);
    menu_bar_ = build_menu_bar(shared_from_this(), *bar, group);
    g_object_unref(group);
    gtk_widget_set_valign(menu_bar_, GTK_ALIGN_START);
    gtk_style_context_add_class(gtk_widget_get_style_context(menu_bar_), "tovrel-menu-bar");
    gtk_widget_set_no_show_all(menu_bar_, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), menu_bar_);
    g_signal_connect(menu_bar_, "deactivate", G_CALLBACK(on_menu_bar_deactivate), this);
  }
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
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key_release), this);
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

// ---- events ----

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
  static_cast<GtkWindowBackend*>(self)->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean GtkWindowBackend::on_key_press(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  if (w->opening_menu_) {
    w->open_first_menu();
    return TRUE;
  }
  bool alt = e->keyval == GDK_KEY_Alt_L || e->keyval == GDK_KEY_Alt_R;
  GdkModifierType mods = GdkModifierType(e->state & gtk_accelerator_get_default_mod_mask());
  w->alt_alone_ = alt && mods == 0;
  if (e->keyval == GDK_KEY_F10 && mods == 0 && w->menu_bar_ && !gtk_widget_get_visible(w->menu_bar_)) {
    w->show_menu_bar(reinterpret_cast<GdkEvent*>(e));
    return TRUE;
  }
  return FALSE;
}

gboolean GtkWindowBackend::on_key_release(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  if (w->opening_menu_) {
    w->open_first_menu();
    return TRUE;
  }
  bool alt = e->keyval == GDK_KEY_Alt_L || e->keyval == GDK_KEY_Alt_R;
  if (alt && w->alt_alone_ && w->menu_bar_ && !gtk_widget_get_visible(w->menu_bar_)) {
    w->alt_alone_ = false;
    w->show_menu_bar(reinterpret_cast<GdkEvent*>(e));
    return TRUE;
  }
  w->alt_alone_ = false;
  return FALSE;
}

gboolean GtkWindowBackend::on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  w->alt_alone_ = false;
  if (e->type == GDK_BUTTON_PRESS) {
    w->last_press_ = Press{e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time, true};
  }
  return FALSE;
}

gboolean GtkWindowBackend::on_button_release(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  // A press that is over cannot start a move any more.
  if (e->button == w->last_press_.button) w->last_press_.valid = false;
  return FALSE;
}

void GtkWindowBackend::show_menu_bar(GdkEvent* trigger) {
  if (!menu_bar_ || !window_) return;
  gtk_widget_show(menu_bar_);
  // Once the bar has its place (after the next layout) the key comes again;
  // then the first menu opens and takes the keyboard ("activate-item" on an
  // item with a submenu does exactly that), with the key as the event that
  // opened it.
  struct Replay {
    std::weak_ptr<GtkWindowBackend> window;
    GdkEvent* event;
  };
  auto* replay = new Replay{weak_from_this(), gdk_event_copy(trigger)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Replay*>(data);
        if (auto w = r->window.lock(); w && w->menu_bar_ && gtk_widget_get_mapped(w->menu_bar_)) {
          w->opening_menu_ = true;
          gtk_main_do_event(r->event);
          w->opening_menu_ = false;
        }
        return G_SOURCE_REMOVE;
      },
      replay,
      [](gpointer data) {
        auto* r = static_cast<Replay*>(data);
        gdk_event_free(r->event);
        delete r;
      });
}

void GtkWindowBackend::open_first_menu() {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu_bar_));
  if (items) g_signal_emit_by_name(items->data, "activate-item");
  g_list_free(items);
}

void GtkWindowBackend::on_menu_bar_deactivate(GtkMenuShell* bar, gpointer) {
  gtk_widget_hide(GTK_WIDGET(bar));
}

// ---- policies ----

gboolean GtkWindowBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Main frame and sub-frames alike: a refused frame simply does not
      // load, the page around it stays.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto parsed = url::Url::parse(uri ? uri : "");
      bool load = parsed && (!w->config_.on_navigation ||
                             w->config_.on_navigation(*parsed) == shell::NavigationAnswer::Load);
      if (load)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      w->new_window_request(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      // No window of its own is ever opened.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      return FALSE;  // shown, or an attachment WebKit downloads itself
    }
    default: return FALSE;
  }
}

GtkWidget* GtkWindowBackend::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<GtkWindowBackend*>(self)->new_window_request(
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // No web view: the page's window.open gives null.
  return nullptr;
}

void GtkWindowBackend::new_window_request(const char* uri) {
  if (!config_.on_new_window) return;
  auto parsed = url::Url::parse(uri ? uri : "");
  if (!parsed) return;
  (void)config_.on_new_window(*parsed, shell::NewWindowFeatures{});
}

// ---- the page bridge, UI side ----

// The web process extension (webext/bridge_extension.c) sends (command,
// args as JSON, the calling document's own URL, main frame?). That URL
// decides the caller's origin: local for the local-page scheme, else remote
// with the parsed URL; the permission check judges the call by it.
gboolean GtkWindowBackend::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  if (g_strcmp0(webkit_user_message_get_name(message), kInvokeMessage) != 0) return FALSE;
  // Held until the one reply is sent.
  g_object_ref(message);
  auto send_reply = [message](bool ok, const std::string& text) {
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(kInvokeMessage, g_variant_new("(bs)", ok, text.c_str())));
    g_object_unref(message);
  };
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sssb)"))) {
    send_reply(false, "malformed bridge message");
    return TRUE;
  }
  const char *command = nullptr, *args_json = nullptr, *document_url = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get(params, "(&s&s&sb)", &command, &args_json, &document_url, &main_frame);

  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded()) {
    send_reply(false, "the arguments of " + std::string(command) + " are not JSON");
    return TRUE;
  }
  shell::CallerOrigin origin;
  origin.url = url::Url::parse(document_url);
  origin.local = origin.url && origin.url->scheme() == tovrel::settings::kLocalPageScheme;

  auto core = w->backend_.core();
  if (!core) {
    send_reply(false, "the application is gone");
    return TRUE;
  }
  // The answer may come from any thread; the reply leaves from the main one.
  std::weak_ptr<shell::AppCore> weak = core;
  auto reply = [send_reply, weak](bool ok, const nlohmann::json& value) {
    std::string text = ok ? value.dump() : (value.is_string() ? value.get<std::string>() : value.dump());
    auto c = weak.lock();
    if (!c || c->backend->is_main_thread())
      send_reply(ok, text);
    else
      (void)c->backend->post([send_reply, ok, text] { send_reply(ok, text); });
  };
  core->dispatch_command(
      shell::CommandCall(command, std::move(args), w->shell_window(), w->config_.label, std::move(origin), reply));
  return TRUE;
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

shell::Status GtkWindowBackend::start_dragging() {
  if (!window_) return gone();
  // The page asks after the press has travelled to it and back; when the
  // button is up by then (a click, the first half of a double click) there
  // is nothing to drag, and a move begun now would follow the pointer until
  // the next release.
  if (!last_press_.valid) return shell::make_error("no button is held to drag the window with");
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.root_x,
                             last_press_.root_y, last_press_.time);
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
  auto core = backend_.core();
  std::string id = core && core->context && !core->context->config.bundle_identifier.empty()
                       ? core->context->config.bundle_identifier
                       : tovrel::settings::kBundleId;
  return emit_launcher_badge(id, count);
}

std::shared_ptr<GtkWindowBackend> GtkWindowBackend::owning(WebKitWebView* view) {
  auto* w = view ? static_cast<GtkWindowBackend*>(g_object_get_data(G_OBJECT(view), kOwnerKey)) : nullptr;
  return w ? w->weak_from_this().lock() : nullptr;
}

void GtkWindowBackend::request_close() {
  if (window_) gtk_window_close(window_);
}

}  // namespace gtk_backend
