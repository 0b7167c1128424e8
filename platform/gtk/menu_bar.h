// The shell's menu tree as a GtkMenuBar of one window, with its shortcuts
// in the window's accelerator group.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "shell/menu.h"

namespace gtk_backend {

class GtkWindowBackend;

// Builds the bar for `window`; shortcuts go into `group`, which the caller
// adds to the window. The bar's items follow later changes of the entries'
// titles and enabled states.
GtkWidget* build_menu_bar(const std::shared_ptr<GtkWindowBackend>& window, const shell::MenuBar& bar,
                          GtkAccelGroup* group);

// Lets every menu item made from a text entry follow that entry (once per
// entry; called when the bar is installed).
void observe_menu_entries(const shell::MenuBar& bar);

}  // namespace gtk_backend
