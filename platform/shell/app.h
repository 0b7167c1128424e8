// The application: a builder that assembles it (plugins in order, managed
// states, menu builder, handlers) and a handle to the running application
// that any thread may use.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "shell/command.h"
#include "shell/context.h"
#include "shell/menu.h"
#include "shell/plugin.h"
#include "shell/result.h"
#include "shell/window.h"

namespace shell {

class AppCore;
class Backend;

// Stops the program: a managed state was asked for before it was registered.
[[noreturn]] void state_not_managed(const std::type_info& type);
// The readable name of a type ("Updates").
std::string type_display_name(const std::type_info& type);

struct RunEvent {
  enum class Kind { Ready, Reopen, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  bool has_visible_windows = false;  // for Reopen
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  std::optional<Window> get_window(std::string_view label) const;
  Result<Window> create_window(WindowConfig config) const;

  template <class T>
  T& state() const {
    T* value = try_state<T>();
    if (!value) state_not_managed(typeid(T));
    return *value;
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }

  // The first registered plugin of that kind, or nullptr.
  template <class T>
  std::shared_ptr<T> plugin() const {
    for (const auto& p : plugins())
      if (auto typed = std::dynamic_pointer_cast<T>(p)) return typed;
    return nullptr;
  }
  const std::vector<PluginPtr>& plugins() const;

  std::shared_ptr<MenuBar> menu() const;

  // Application events: name and a JSON payload text.
  int listen(std::string event, std::function<void(const std::string& payload)> handler) const;
  void unlisten(int id) const;
  void emit(const std::string& event, const std::string& payload) const;

  // Per-user folders named by the bundle identifier (XDG base directories).
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_log_dir() const;
  Result<std::filesystem::path> app_config_dir() const;

  const GeneratedContext& context() const;
  std::string package_version() const;

  bool is_main_thread() const;
  // Queues work for the main thread; false when the loop is gone.
  bool run_on_main(std::function<void()> work) const;
  // Runs work on the main thread and waits for it (inline on the main thread).
  bool run_on_main_sync(std::function<void()> work) const;
  // Queues work for the main thread, to run no sooner than `delay` from now.
  bool run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) const;

  // The desktop clipboard's text (not the primary selection), read on the
  // main thread; nothing when it holds no text. An error once the loop is
  // gone.
  Result<std::optional<std::string>> clipboard_text() const;

  // Ends the event loop and starts the program anew (never returns when
  // called on the main thread).
  void restart() const;
  void exit(int code) const;

  std::shared_ptr<AppCore> core() const { return core_; }

 private:
  void* find_state(const std::type_info& type) const;
  std::shared_ptr<AppCore> core_;
};

using MenuBuilder = std::function<Result<std::shared_ptr<MenuBar>>(AppHandle&, Menus&)>;
using MenuEventHandler = std::function<void(AppHandle&, const std::string& id)>;
// Answers a page command no plugin claimed; false when not handled.
using CommandHandler = std::function<bool(CommandCall&)>;
using SetupHandler = std::function<Status(AppHandle&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : handle_(std::move(core)) {}
  AppHandle& handle() { return handle_; }
  // Runs the event loop on this (the main) thread; never returns.
  [[noreturn]] void run(RunEventHandler on_run_event);

 private:
  AppHandle handle_;
};

class Builder {
 public:
  // A builder on the backend this program is linked with.
  Builder();
  explicit Builder(std::shared_ptr<Backend> backend);

  Builder& plugin(PluginPtr plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  Builder& menu(MenuBuilder builder);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHandler handler);
  Builder& on_window_event(WindowEventHandler handler);

  // Builds the application from the configuration record.
  Result<App> build(GeneratedContext context);

 private:
  Builder& manage_any(const std::type_info& type, std::shared_ptr<void> value);
  std::shared_ptr<AppCore> core_;
};

// The backend the program is linked with (defined by platform/gtk or
// platform/testing).
std::shared_ptr<Backend> make_default_backend();

}  // namespace shell
