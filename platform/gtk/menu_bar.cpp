#include "gtk/menu_bar.h"

#include <webkit2/webkit2.h>

#include <map>
#include <vector>

#include "gtk/accelerator.h"
#include "gtk/backend.h"

namespace gtk_backend {

namespace {

// Live menu items by the entry they show. Main thread only.
std::map<const shell::MenuEntry*, std::vector<GWeakRef*>>& items_by_entry() {
  static std::map<const shell::MenuEntry*, std::vector<GWeakRef*>> table;
  return table;
}

void remember_item(const shell::MenuEntry* entry, GtkWidget* item) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, item);
  items_by_entry()[entry].push_back(ref);
}

void follow_entry(const shell::MenuEntry& entry) {
  auto it = items_by_entry().find(&entry);
  if (it == items_by_entry().end()) return;
  std::string title = entry.title();
  bool enabled = entry.enabled();
  auto& refs = it->second;
  for (auto ref = refs.begin(); ref != refs.end();) {
    auto* item = static_cast<GtkWidget*>(g_weak_ref_get(*ref));
    if (!item) {
      g_weak_ref_clear(*ref);
      delete *ref;
      ref = refs.erase(ref);
      continue;
    }
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), title.c_str());
    gtk_widget_set_sensitive(item, enabled);
    g_object_unref(item);
    ++ref;
  }
}

struct MenuAction {
  std::weak_ptr<GtkWindowBackend> window;
  shell::MenuEntryPtr entry;
};

void edit(GtkWindowBackend& w, const char* command) {
  webkit_web_view_execute_editing_command(w.web_view(), command);
}

void show_about(GtkWindowBackend& w, const shell::MenuEntry& entry) {
  shell::AboutMetadata about = entry.about().value_or(shell::AboutMetadata{});
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* a = GTK_ABOUT_DIALOG(dialog);
  if (about.name) {
    gtk_about_dialog_set_program_name(a, about.name->c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), ("About " + *about.name).c_str());
  }
  if (about.version) gtk_about_dialog_set_version(a, about.version->c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(a, about.copyright->c_str());
  if (about.website) gtk_about_dialog_set_website(a, about.website->c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), w.gtk_window());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void run_action(const MenuAction& action) {
  auto window = action.window.lock();
  if (!window) return;
  const shell::MenuEntry& entry = *action.entry;
  auto core = window->backend().core();
  if (!core) return;
  if (entry.kind() != shell::MenuKind::Predefined) {
    if (entry.enabled()) core->dispatch_menu_event(entry.id());
    return;
  }
  switch (entry.role()) {
    case shell::PredefinedRole::About: show_about(*window, entry); break;
    case shell::PredefinedRole::Hide: {
      // Hides the program, as the item does elsewhere: every window.
      std::vector<std::shared_ptr<shell::WindowBackend>> all;
      {
        std::lock_guard lock(core->windows_mutex);
        for (auto& [label, w] : core->windows) all.push_back(w);
      }
      for (auto& w : all) (void)w->hide();
      break;
    }
    case shell::PredefinedRole::Quit:
      core->dispatch_run_event(shell::RunEvent{shell::RunEvent::Kind::ExitRequested});
      core->handle().exit(0);
      break;
    case shell::PredefinedRole::CloseWindow: window->request_close(); break;
    case shell::PredefinedRole::Undo: edit(*window, WEBKIT_EDITING_COMMAND_UNDO); break;
    case shell::PredefinedRole::Redo: edit(*window, WEBKIT_EDITING_COMMAND_REDO); break;
    case shell::PredefinedRole::Cut: edit(*window, WEBKIT_EDITING_COMMAND_CUT); break;
    case shell::PredefinedRole::Copy: edit(*window, WEBKIT_EDITING_COMMAND_COPY); break;
    case shell::PredefinedRole::Paste: edit(*window, WEBKIT_EDITING_COMMAND_PASTE); break;
    case shell::PredefinedRole::SelectAll: edit(*window, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case shell::PredefinedRole::Fullscreen: window->toggle_fullscreen(); break;
    case shell::PredefinedRole::Minimize: (void)window->minimize(); break;
    case shell::PredefinedRole::Maximize: (void)window->toggle_maximize(); break;
    default: break;
  }
}

void on_item_activate(GtkMenuItem*, gpointer data) { run_action(*static_cast<MenuAction*>(data)); }

gboolean on_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  run_action(*static_cast<MenuAction*>(data));
  return TRUE;
}

void free_action(gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }

// A predefined item's title and the shortcut it has on this desktop. The
// editing shortcuts are only shown: the web view answers those keys itself,
// so the page still sees them first.
struct Predefined {
  std::string title;
  const char* accelerator = nullptr;
  bool shortcut_shown_only = false;
};

std::optional<Predefined> predefined(const shell::MenuEntry& entry) {
  std::string name = entry.about() && entry.about()->name ? *entry.about()->name : "";
  switch (entry.role()) {
    case shell::PredefinedRole::About: return Predefined{name.empty() ? "About" : "About " + name};
    case shell::PredefinedRole::Hide: return Predefined{name.empty() ? "Hide" : "Hide " + name};
    case shell::PredefinedRole::Quit: return Predefined{"Quit", "Ctrl+Q"};
    case shell::PredefinedRole::CloseWindow: return Predefined{"Close Window", "Ctrl+W"};
    case shell::PredefinedRole::Undo: return Predefined{"Undo", "Ctrl+Z", true};
    case shell::PredefinedRole::Redo: return Predefined{"Redo", "Ctrl+Shift+Z", true};
    case shell::PredefinedRole::Cut: return Predefined{"Cut", "Ctrl+X", true};
    case shell::PredefinedRole::Copy: return Predefined{"Copy", "Ctrl+C", true};
    case shell::PredefinedRole::Paste: return Predefined{"Paste", "Ctrl+V", true};
    case shell::PredefinedRole::SelectAll: return Predefined{"Select All", "Ctrl+A", true};
    case shell::PredefinedRole::Fullscreen: return Predefined{"Toggle Full Screen", "F11"};
    case shell::PredefinedRole::Minimize: return Predefined{"Minimize"};
    case shell::PredefinedRole::Maximize: return Predefined{"Maximize"};
    // Services, Hide Others and Show All belong to the macOS application
    // menu; nothing on this desktop answers them, so they are left out.
    default: return std::nullopt;
  }
}

void add_shortcut(GtkWidget* item, GtkAccelGroup* group, const MenuAction& action, const char* text,
                  bool shown_only) {
  if (!text) return;
  auto acc = parse_accelerator(text);
  if (!acc) return;
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), acc->key, acc->modifiers);
  if (shown_only) return;
  // Connected to the window's group rather than to the item, so the keys
  // work while the bar is hidden.
  GClosure* closure = g_cclosure_new(G_CALLBACK(on_accel), new MenuAction(action), free_action);
  gtk_accel_group_connect(group, acc->key, acc->modifiers, GTK_ACCEL_VISIBLE, closure);
}

void fill_menu(GtkMenuShell* shell, const std::vector<shell::MenuEntryPtr>& entries,
               const std::shared_ptr<GtkWindowBackend>& window, GtkAccelGroup* group) {
  // Items left out can leave separators side by side or at an end; those
  // are dropped.
  GtkWidget* pending_separator = nullptr;
  bool any_item = false;
  for (const auto& entry : entries) {
    MenuAction action{window, entry};
    GtkWidget* item = nullptr;
    switch (entry->kind()) {
      case shell::MenuKind::Submenu: {
        item = gtk_menu_item_new_with_label(entry->title().c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), group);
        fill_menu(GTK_MENU_SHELL(menu), entry->items(), window, group);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        remember_item(entry.get(), item);
        break;
      }
      case shell::MenuKind::Predefined: {
        if (entry->role() == shell::PredefinedRole::Separator) {
          if (any_item && !pending_separator) pending_separator = gtk_separator_menu_item_new();
          continue;
        }
        auto p = predefined(*entry);
        if (!p) continue;
        item = gtk_menu_item_new_with_label(p->title.c_str());
        add_shortcut(item, group, action, p->accelerator, p->shortcut_shown_only);
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new MenuAction(action), free_action,
                              GConnectFlags(0));
        break;
      }
      default: {
        item = gtk_menu_item_new_with_label(entry->title().c_str());
        gtk_widget_set_sensitive(item, entry->enabled());
        if (entry->accelerator()) add_shortcut(item, group, action, entry->accelerator()->c_str(), false);
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new MenuAction(action), free_action,
                              GConnectFlags(0));
        remember_item(entry.get(), item);
        break;
      }
    }
    if (pending_separator) {
      gtk_widget_show(pending_separator);
      gtk_menu_shell_append(shell, pending_separator);
      pending_separator = nullptr;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
    any_item = true;
  }
  if (pending_separator) {
    g_object_ref_sink(pending_separator);
    g_object_unref(pending_separator);
  }
}

void observe(const std::vector<shell::MenuEntryPtr>& entries) {
  for (const auto& entry : entries) {
    if (entry->kind() == shell::MenuKind::Predefined) continue;
    entry->set_observer([](const shell::MenuEntry& changed) { follow_entry(changed); });
    if (entry->kind() == shell::MenuKind::Submenu) observe(entry->items());
  }
}

}  // namespace

GtkWidget* build_menu_bar(const std::shared_ptr<GtkWindowBackend>& window, const shell::MenuBar& bar,
                          GtkAccelGroup* group) {
  GtkWidget* menu_bar = gtk_menu_bar_new();
  fill_menu(GTK_MENU_SHELL(menu_bar), bar.items(), window, group);
  return menu_bar;
}

void observe_menu_entries(const shell::MenuBar& bar) { observe(bar.items()); }

}  // namespace gtk_backend
