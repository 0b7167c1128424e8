#include "plugins/session_bus.h"

#include <mutex>

namespace plugins {

shell::Result<GDBusConnection*> session_bus() {
  // GLib holds its shared connection only weakly: once its last user lets
  // go, it closes and the next call opens and authenticates a new one. The
  // plugins keep it for the life of the process; a failure is asked again
  // next time.
  static std::mutex mutex;
  static GDBusConnection* kept = nullptr;
  std::lock_guard lock(mutex);
  if (!kept) {
    GError* error = nullptr;
    kept = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!kept) return shell::make_error("no session bus: " + take_error_text(error));
  }
  return G_DBUS_CONNECTION(g_object_ref(kept));
}

std::string take_error_text(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

}  // namespace plugins
