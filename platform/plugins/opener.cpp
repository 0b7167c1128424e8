// The opener plugin: URLs go to the desktop's default handler for their
// scheme through GIO, which starts the handler with the URL as one argument
// (never through a shell); files are shown by the desktop's file manager
// (org.freedesktop.FileManager1), else their folder is opened.
#include <gio/gio.h>

#include "plugins/plugins.h"
#include "plugins/session_bus.h"

namespace plugins {
namespace {

constexpr int kShowItemsTimeoutMs = 5000;

shell::Status open_with_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return shell::make_error(take_error_text(error));
  return {};
}

std::string file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return {};
  }
  std::string text = uri;
  g_free(uri);
  return text;
}

void show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_clear_error(&error);
  // No file manager answers: open the folder at least. Nobody waits for
  // this answer any more, so a failure here goes nowhere.
  (void)open_with_default(*folder);
}

class Opener : public shell::OpenerPlugin {
 public:
  shell::Status open_url(const std::string& url) override { return open_with_default(url); }

  shell::Status reveal_item_in_dir(const std::filesystem::path& path) override {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return shell::make_error("cannot show " + path.string() + ": " + ec.message());
    std::string item = file_uri(absolute);
    std::string folder = file_uri(absolute.parent_path());
    if (item.empty() || folder.empty()) return shell::make_error("cannot show " + path.string());

    auto bus = session_bus();
    if (!bus) return open_with_default(folder);
    const gchar* items[] = {item.c_str(), nullptr};
    g_dbus_connection_call(bus.value(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, show_items_done,
                           new std::string(folder));
    g_object_unref(bus.value());
    return {};
  }
};

}  // namespace

std::shared_ptr<shell::OpenerPlugin> opener() { return std::make_shared<Opener>(); }

}  // namespace plugins
