// The menu bar over the page: hidden until F10 or a lone Alt asks for it,
// then its first menu open and holding the keyboard. Its shortcuts work all
// the time through the window's accelerator group.
#include "gtk/backend.h"
#include "gtk/menu_bar.h"

namespace gtk_backend {

void GtkWindowBackend::attach_menu_bar(GtkOverlay* overlay) {
  auto bar = backend_.menu_bar();
  if (!bar) return;
  GtkAccelGroup* group = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, group);
  menu_bar_ = build_menu_bar(shared_from_this(), *bar, group);
  g_object_unref(group);
  gtk_widget_set_valign(menu_bar_, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(menu_bar_), "tovrel-menu-bar");
  gtk_widget_set_no_show_all(menu_bar_, TRUE);
  gtk_overlay_add_overlay(overlay, menu_bar_);
  g_signal_connect(menu_bar_, "deactivate", G_CALLBACK(on_menu_bar_deactivate), this);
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
}  // namespace gtk_backend
