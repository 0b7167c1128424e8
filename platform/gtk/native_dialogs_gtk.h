// What the backend's windows need of the native dialog layer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace gtk_backend {

// Connects the web view's page-dialog handling (done for every web view the
// backend makes).
void connect_script_dialogs(WebKitWebView* view);

// The window a dialog belongs to: the active one of the program, else the
// first visible one, else none.
GtkWindow* active_window();

}  // namespace gtk_backend
