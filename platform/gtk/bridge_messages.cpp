// The page bridge, UI side: decodes the web process extension's messages
// into page commands and sends each command's one reply back.
#include <nlohmann/json.hpp>
#include <tovrel/settings.h>

#include "gtk/backend.h"

namespace gtk_backend {

namespace {

constexpr const char* kInvokeMessage = "tovrel:invoke";

}  // namespace

// The web process extension (webext/bridge_extension.c) sends (command,
// args as JSON, the calling document's own URL, main frame?). That URL
// decides the caller's origin: local for the local-page scheme, else remote
// with the parsed URL; the permission check judges the call by it.
gboolean GtkWindowBackend::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  if (g_strcmp0(webkit_user_message_get_name(message), kInvokeMessage) != 0) return FALSE;
  // Held until the one reply is sent.
  g_object_ref(message);
  auto send_reply = [message](bool ok, const std::string& text) {
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(kInvokeMessage, g_variant_new("(bs)", ok, text.c_str())));
    g_object_unref(message);
  };
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sssb)"))) {
    send_reply(false, "malformed bridge message");
    return TRUE;
  }
  const char *command = nullptr, *args_json = nullptr, *document_url = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get(params, "(&s&s&sb)", &command, &args_json, &document_url, &main_frame);

  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded()) {
    send_reply(false, "the arguments of " + std::string(command) + " are not JSON");
    return TRUE;
  }
  shell::CallerOrigin origin;
  origin.url = url::Url::parse(document_url);
  origin.local = origin.url && origin.url->scheme() == tovrel::settings::kLocalPageScheme;

  auto core = w->backend_.core();
  if (!core) {
    send_reply(false, "the application is gone");
    return TRUE;
  }
  // The answer may come from any thread; the reply leaves from the main one.
  std::weak_ptr<shell::AppCore> weak = core;
  auto reply = [send_reply, weak](bool ok, const nlohmann::json& value) {
    std::string text = ok ? value.dump() : (value.is_string() ? value.get<std::string>() : value.dump());
    auto c = weak.lock();
    if (!c || c->backend->is_main_thread())
      send_reply(ok, text);
    else
      (void)c->backend->post([send_reply, ok, text] { send_reply(ok, text); });
  };
  core->dispatch_command(
      shell::CommandCall(command, std::move(args), w->shell_window(), w->config_.label, std::move(origin), reply));
  return TRUE;
}
}  // namespace gtk_backend
