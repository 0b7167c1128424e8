#include "gtk/window_plugin.h"

#include "shell/backend.h"

namespace gtk_backend {

namespace {

class WindowCommands : public shell::Plugin {
 public:
  std::string name() const override { return "core:window"; }

  bool on_command(shell::CommandCall& call) override {
    const std::string& command = call.command();
    bool drag = command == "plugin:window|start_dragging";
    bool maximize = command == "plugin:window|internal_toggle_maximize";
    if (!drag && !maximize) return false;
    auto window = call.window().backend();
    if (!window) {
      call.reject("the calling window is gone");
      return true;
    }
    // Commands arrive on the main thread, where window calls are made.
    shell::Status done = drag ? window->start_dragging() : window->toggle_maximize();
    if (done)
      call.resolve();
    else
      call.reject(done.error().message);
    return true;
  }
};

}  // namespace

shell::PluginPtr window_commands_plugin() { return std::make_shared<WindowCommands>(); }

}  // namespace gtk_backend
