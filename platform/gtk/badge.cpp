#include "gtk/badge.h"

#include <gio/gio.h>

#include <mutex>

namespace gtk_backend {

namespace {

// GLib holds its shared session connection only weakly: dropped by its last
// user, it closes, and what it had queued is lost (and the next badge would
// open, authenticate and name a new connection). The badge keeps it.
std::mutex bus_mutex;
GDBusConnection* kept_bus = nullptr;

GDBusConnection* badge_bus(GError** error) {
  std::lock_guard lock(bus_mutex);
  if (!kept_bus) kept_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  return kept_bus;
}

// GLib would start a bus of its own ("autolaunch") when none is named; a
// badge is not worth a new bus.
bool session_bus_named() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_get_user_runtime_dir();
  g_autofree char* socket = g_build_filename(runtime, "bus", nullptr);
  return g_file_test(socket, G_FILE_TEST_EXISTS);
}

}  // namespace

shell::Status emit_launcher_badge(const std::string& desktop_id, std::optional<int64_t> count) {
  if (!session_bus_named()) return shell::make_error("no session bus for the launcher badge");
  GError* error = nullptr;
  GDBusConnection* bus = badge_bus(&error);
  if (!bus) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return shell::make_error("no session bus for the launcher badge: " + why);
  }
  std::string app_uri = "application://" + desktop_id + ".desktop";
  // The path only has to be stable for the program; listeners match on the
  // application URI.
  std::string path = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri.c_str()));

  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  if (!g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri.c_str(), &props), &error)) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return shell::make_error("the launcher badge could not be sent: " + why);
  }
  // GDBus sends queued messages in order from its own thread. Waiting here
  // for each to leave would hold the main loop up for every call of a page
  // that sets the badge often; flush_launcher_badges() sends the rest before
  // the process ends.
  return {};
}

void flush_launcher_badges() {
  std::lock_guard lock(bus_mutex);
  if (kept_bus) g_dbus_connection_flush_sync(kept_bus, nullptr, nullptr);
}

}  // namespace gtk_backend
