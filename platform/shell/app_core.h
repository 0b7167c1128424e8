// The application's shared core: what the builder assembled and what the
// backend calls back into. Internal to the platform layer (backends and the
// testing backend use it; the program sees AppHandle only).
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"

namespace shell {

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  explicit AppCore(std::shared_ptr<Backend> backend) : backend(std::move(backend)) {}

  std::shared_ptr<Backend> backend;
  std::optional<GeneratedContext> context;
  std::vector<PluginPtr> plugins;
  std::map<std::type_index, std::shared_ptr<void>> states;
  MenuBuilder menu_builder;
  std::vector<MenuEventHandler> menu_event_handlers;
  CommandHandler command_handler;
  SetupHandler setup_handler;
  std::vector<WindowEventHandler> window_event_handlers;
  RunEventHandler run_event_handler;
  std::shared_ptr<MenuBar> menu_bar;

  // Windows by label.
  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowBackend>, std::less<>> windows;

  // Event listeners.
  std::mutex listeners_mutex;
  std::map<int, std::pair<std::string, std::function<void(const std::string&)>>> listeners;
  int next_listener = 1;

  // Restart: the executable to start after the loop ends.
  std::mutex restart_mutex;
  std::optional<std::filesystem::path> restart_executable;
  std::atomic<bool> restart_requested{false};
  std::atomic<int> exit_code{0};

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Called by backends (main thread).
  void dispatch_command(CommandCall call);
  void dispatch_window_event(const std::string& label, const WindowEvent& event);
  void dispatch_menu_event(const std::string& id);
  void dispatch_run_event(const RunEvent& event);
  // Scripts every page gets at document start: the plugins' scripts.
  std::vector<std::string> plugin_page_scripts() const;
  // Makes a Window around a backend window.
  Window wrap(std::shared_ptr<WindowBackend> impl) { return Window(std::move(impl), shared_from_this()); }
};

// Folder for per-user files: $XDG_<kind>_HOME, else $HOME/<fallback>.
std::filesystem::path xdg_dir(const char* variable, const char* fallback);

}  // namespace shell
