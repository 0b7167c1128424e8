// The desktop clipboard's text for the shell (the clipboard plugin).
#include "gtk/backend.h"

namespace gtk_backend {

// Waits for the owner's answer in a nested loop.
std::optional<std::string> GtkBackend::clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace gtk_backend
