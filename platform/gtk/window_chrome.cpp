// The window's own chrome when the page draws the title bar: no system
// bar, the window buttons floating over the page, and moves started from
// the page's drag region.
#include "gtk/backend.h"

namespace gtk_backend {

namespace {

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

}  // namespace

void GtkWindowBackend::install_chrome_style() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kButtonCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void GtkWindowBackend::hide_system_titlebar() {
  // Client-side decorations with an empty, hidden title bar: no system
  // bar, but the toolkit's resize edges stay.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(titlebar, TRUE);
  gtk_window_set_titlebar(window_, titlebar);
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
}  // namespace gtk_backend
