#include "plugins/session_bus.h"

namespace plugins {

shell::Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  // GIO keeps the connection once made; a failure is asked again next time.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return shell::make_error("no session bus: " + take_error_text(error));
  return bus;
}

std::string take_error_text(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

}  // namespace plugins
