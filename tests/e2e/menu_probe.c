/* A GTK module for the end-to-end tests (loaded through GTK_MODULES): it
 * writes every menu item of the program's windows to the file named by
 * TOVREL_E2E_MENU_FILE whenever they change, one line per item:
 *
 *   <label of the menu it is in> TAB <label> TAB <flags>
 *
 * flags: "enabled" or "disabled", then ",selected" for the item the
 * keyboard is on. No X tool can read a native menu, and the accessibility
 * bus is off in the tests; this lets a test read the item titles the person
 * sees. The program itself is unchanged. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static char *target_file;
static GString *last_written;

static void add_menu(GtkMenuShell *shell, const char *parent, GString *out);

static void add_item(GtkMenuItem *item, const char *parent, GString *out) {
  const char *label = gtk_menu_item_get_label(item);
  if (!label) label = "";
  GtkWidget *widget = GTK_WIDGET(item);
  g_string_append_printf(out, "%s\t%s\t%s%s\n", parent, label,
                         gtk_widget_get_sensitive(widget) ? "enabled" : "disabled",
                         (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT) ? ",selected" : "");
  GtkWidget *submenu = gtk_menu_item_get_submenu(item);
  if (submenu && GTK_IS_MENU_SHELL(submenu)) add_menu(GTK_MENU_SHELL(submenu), label, out);
}

static void add_menu(GtkMenuShell *shell, const char *parent, GString *out) {
  GList *children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList *c = children; c; c = c->next)
    if (GTK_IS_MENU_ITEM(c->data) && !GTK_IS_SEPARATOR_MENU_ITEM(c->data))
      add_item(GTK_MENU_ITEM(c->data), parent, out);
  g_list_free(children);
}

/* Menu bars anywhere in a window (the program lays its bar over the page). */
static void find_bars(GtkWidget *widget, gpointer out) {
  if (GTK_IS_MENU_BAR(widget)) {
    add_menu(GTK_MENU_SHELL(widget), "", out);
    return;
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_bars, out);
}

static gboolean write_menus(gpointer unused) {
  (void)unused;
  GString *now = g_string_new(NULL);
  GList *windows = gtk_window_list_toplevels();
  for (GList *w = windows; w; w = w->next)
    if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_TOPLEVEL) find_bars(w->data, now);
  g_list_free(windows);
  if (!last_written || strcmp(last_written->str, now->str) != 0) {
    char *partial = g_strconcat(target_file, ".part", NULL);
    if (g_file_set_contents(partial, now->str, (gssize)now->len, NULL)) rename(partial, target_file);
    g_free(partial);
    if (last_written) g_string_free(last_written, TRUE);
    last_written = now;
  } else {
    g_string_free(now, TRUE);
  }
  return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void gtk_module_init(gint *argc, gchar ***argv) {
  (void)argc;
  (void)argv;
  const char *file = g_getenv("TOVREL_E2E_MENU_FILE");
  if (!file || !*file) return;
  target_file = g_strdup(file);
  g_timeout_add(50, write_menus, NULL);
}
