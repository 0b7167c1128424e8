// The notifications plugin: the page's Notification API (a page script over
// the bridge) shown through the desktop's notification service,
// org.freedesktop.Notifications on the session bus.
//
// Permission is granted without asking: the program is the web application's
// own shell, and the shell's permission check lets only the program's own
// pages reach these commands. Presenting a notice while the program is in
// front is what this desktop's notification service does anyway, so the
// switch is accepted and needs nothing more.
#include <gio/gio.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "plugins/notification_script.h"
#include "plugins/plugins.h"
#include "plugins/session_bus.h"
#include "shell/bridge.h"

namespace plugins {
namespace {

constexpr int kCallTimeoutMs = 10000;
// A bus lets one connection wait for only so many replies at once
// (dbus-daemon's own default is 128, shared by every call of the process);
// a call past that fails at once. So at most this many notices wait for the
// service's answer; the rest wait here, in the page's order.
constexpr std::size_t kMaxInFlight = 32;
// A page that asks for more notices than this before the service has taken
// the earlier ones gets a refusal for the rest.
constexpr std::size_t kMaxWaiting = 100000;

std::string valid_utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

// The notices on their way to the service.
class Sender : public std::enable_shared_from_this<Sender> {
 public:
  // Takes the (floating) Notify arguments.
  void send(shell::CommandCall call, GVariant* args) {
    g_variant_ref_sink(args);
    {
      std::lock_guard lock(mutex_);
      if (waiting_.size() < kMaxWaiting) {
        waiting_.push_back(Waiting{std::move(call), args});
        args = nullptr;
      }
    }
    if (args) {
      g_variant_unref(args);
      call.reject("the notice could not be shown: too many notices are waiting");
      return;
    }
    pump();
  }

 private:
  struct Waiting {
    shell::CommandCall call;
    GVariant* args;
  };
  struct InFlight {
    std::shared_ptr<Sender> sender;
    shell::CommandCall call;
  };

  // Sends waiting notices while fewer than kMaxInFlight are unanswered.
  void pump() {
    for (;;) {
      std::optional<Waiting> next;
      {
        std::lock_guard lock(mutex_);
        if (in_flight_ >= kMaxInFlight || waiting_.empty()) return;
        next.emplace(std::move(waiting_.front()));
        waiting_.pop_front();
        ++in_flight_;
      }
      auto bus = session_bus();
      if (!bus) {
        g_variant_unref(next->args);
        next->call.reject("the notice could not be shown: " + bus.error().message);
        std::lock_guard lock(mutex_);
        --in_flight_;
        continue;
      }
      // The page's promise is answered when the service replies.
      auto* flight = new InFlight{shared_from_this(), std::move(next->call)};
      g_dbus_connection_call(bus.value(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify", next->args, G_VARIANT_TYPE("(u)"),
                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, done, flight);
      g_variant_unref(next->args);
      g_object_unref(bus.value());
    }
  }

  static void done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<InFlight> flight(static_cast<InFlight*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
      flight->call.resolve();
    } else {
      flight->call.reject("the notice could not be shown: " + take_error_text(error));
    }
    {
      std::lock_guard lock(flight->sender->mutex_);
      --flight->sender->in_flight_;
    }
    flight->sender->pump();
  }

  std::mutex mutex_;
  std::deque<Waiting> waiting_;
  std::size_t in_flight_ = 0;
};

class Notifications : public shell::NotificationsPlugin {
 public:
  shell::Status on_build(shell::AppHandle& app) override {
    std::lock_guard lock(mutex_);
    app_name_ = app.context().config.product_name;
    return {};
  }

  std::vector<std::string> page_scripts() const override {
    std::string script = kNotificationScriptTemplate;
    const std::string mark = "__BRIDGE__";
    script.replace(script.find(mark), mark.size(), nlohmann::json(shell::kBridgeGlobal).dump());
    return {script};
  }

  shell::Status set_present_in_front(bool) override { return {}; }

  bool on_command(shell::CommandCall& call) override {
    const std::string& name = call.command();
    if (name == "plugin:notification|is_permission_granted") {
      call.resolve(true);
      return true;
    }
    if (name == "plugin:notification|request_permission") {
      call.resolve("granted");
      return true;
    }
    if (name == "plugin:notification|notify") {
      notify(call);
      return true;
    }
    return false;
  }

 private:
  void notify(shell::CommandCall& call) {
    auto title = call.arg_string("title");
    if (!title) {
      call.reject(title.error().message);
      return;
    }
    std::string body;
    if (auto it = call.args().find("body"); it != call.args().end() && it->is_string()) body = it->get<std::string>();
    std::string app_name;
    {
      std::lock_guard lock(mutex_);
      app_name = app_name_;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* args = g_variant_new("(susssasa{sv}i)", valid_utf8(app_name).c_str(), 0u, "",
                                   valid_utf8(title.value()).c_str(), valid_utf8(body).c_str(), &actions, &hints, -1);
    sender_->send(std::move(call), args);
  }

  std::mutex mutex_;
  std::string app_name_;
  std::shared_ptr<Sender> sender_ = std::make_shared<Sender>();
};

}  // namespace

std::shared_ptr<shell::NotificationsPlugin> notifications() { return std::make_shared<Notifications>(); }

}  // namespace plugins
