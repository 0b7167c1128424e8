#include "shell/app.h"

#include <cxxabi.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "shell/app_core.h"
#include "shell/startup_trace.h"

namespace shell {

std::string type_display_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  // The program's types live in namespaces; the message names the type.
  if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

void state_not_managed(const std::type_info& type) {
  std::fprintf(stderr, "state() called before manage() for %s\n", type_display_name(type).c_str());
  std::fflush(stderr);
  std::abort();
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / fallback;
}

// ---- AppHandle ----

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  if (!core_) return std::nullopt;
  std::lock_guard lock(core_->windows_mutex);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return std::nullopt;
  return core_->wrap(it->second);
}

Result<Window> AppHandle::create_window(WindowConfig config) const {
  if (!core_->backend->is_main_thread()) return make_error("windows are created on the main thread");
  {
    std::lock_guard lock(core_->windows_mutex);
    if (core_->windows.count(config.label))
      return make_error("a window with the label `" + config.label + "` already exists");
  }
  auto made = core_->backend->create_window(config);
  if (!made) return made.error();
  {
    std::lock_guard lock(core_->windows_mutex);
    core_->windows.emplace(config.label, made.value());
  }
  Window window = core_->wrap(made.value());
  for (auto& p : core_->plugins) p->on_window_created(window);
  return window;
}

void* AppHandle::find_state(const std::type_info& type) const {
  if (!core_) return nullptr;
  auto it = core_->states.find(std::type_index(type));
  return it == core_->states.end() ? nullptr : it->second.get();
}

const std::vector<PluginPtr>& AppHandle::plugins() const { return core_->plugins; }
std::shared_ptr<MenuBar> AppHandle::menu() const { return core_->menu_bar; }

int AppHandle::listen(std::string event, std::function<void(const std::string&)> handler) const {
  std::lock_guard lock(core_->listeners_mutex);
  int id = core_->next_listener++;
  core_->listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void AppHandle::unlisten(int id) const {
  std::lock_guard lock(core_->listeners_mutex);
  core_->listeners.erase(id);
}

void AppHandle::emit(const std::string& event, const std::string& payload) const {
  std::vector<std::function<void(const std::string&)>> targets;
  {
    std::lock_guard lock(core_->listeners_mutex);
    for (auto& [id, entry] : core_->listeners)
      if (entry.first == event) targets.push_back(entry.second);
  }
  // Listeners run on the main thread.
  auto deliver = [targets, payload] {
    for (auto& t : targets) t(payload);
  };
  if (is_main_thread())
    deliver();
  else
    run_on_main(deliver);
}

static Result<std::filesystem::path> named_dir(const AppHandle& app, const char* variable,
                                               const char* fallback) {
  const auto& id = app.context().config.bundle_identifier;
  if (id.empty()) return make_error("the bundle identifier is empty");
  return xdg_dir(variable, fallback) / id;
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return named_dir(*this, "XDG_DATA_HOME", ".local/share");
}
Result<std::filesystem::path> AppHandle::app_log_dir() const {
  auto base = named_dir(*this, "XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return base.value() / "logs";
}
Result<std::filesystem::path> AppHandle::app_config_dir() const {
  return named_dir(*this, "XDG_CONFIG_HOME", ".config");
}

const GeneratedContext& AppHandle::context() const { return *core_->context; }

std::string AppHandle::package_version() const { return value::to_string(context().package.version); }

bool AppHandle::is_main_thread() const { return core_->backend->is_main_thread(); }

bool AppHandle::run_on_main(std::function<void()> work) const { return core_->backend->post(std::move(work)); }

bool AppHandle::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) const {
  return core_->backend->post_after(delay, std::move(work));
}

Result<std::optional<std::string>> AppHandle::clipboard_text() const {
  std::optional<std::string> text;
  // The toolkit reads it on the main thread only.
  if (!run_on_main_sync([&] { text = core_->backend->clipboard_text(); }))
    return make_error("the application is shutting down");
  return text;
}

bool AppHandle::run_on_main_sync(std::function<void()> work) const {
  if (is_main_thread()) {
    work();
    return true;
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  bool posted = core_->backend->post([work = std::move(work), done] {
    work();
    std::lock_guard lock(done->m);
    done->done = true;
    done->cv.notify_all();
  });
  if (!posted) return false;
  std::unique_lock lock(done->m);
  done->cv.wait(lock, [&] { return done->done; });
  return true;
}

namespace {

// Lets the plugins finish (window state, the instance socket), then starts
// the program anew in place of this process.
[[noreturn]] void exit_and_start_again(const std::shared_ptr<AppCore>& core) {
  AppHandle h(core);
  for (auto& p : core->plugins) p->on_exit(h);
  std::filesystem::path exe;
  {
    std::lock_guard lock(core->restart_mutex);
    exe = core->restart_executable.value_or("/proc/self/exe");
  }
  std::fflush(nullptr);
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "could not start %s again\n", path.c_str());
  std::_Exit(1);
}

}  // namespace

void AppHandle::restart() const {
  core_->restart_requested = true;
  // The loop is gone: start anew right away.
  if (!core_->backend->post([core = core_] { core->backend->quit(); })) exit_and_start_again(core_);
}

void AppHandle::exit(int code) const {
  core_->exit_code = code;
  if (!core_->backend->post([core = core_] { core->backend->quit(); })) std::exit(code);
}

// ---- App ----

void App::run(RunEventHandler on_run_event) {
  auto core = handle_.core();
  core->run_event_handler = std::move(on_run_event);
  core->backend->run([core] {
    AppHandle h(core);
    startup_stage("loop running");
    for (auto& p : core->plugins) p->on_ready(h);
    if (core->setup_handler) {
      Status s = core->setup_handler(h);
      if (!s) {
        std::fprintf(stderr, "Failed to setup app: %s\n", s.error().message.c_str());
        std::fflush(stderr);
        std::exit(1);
      }
      startup_stage("setup");
    }
    core->dispatch_run_event(RunEvent{RunEvent::Kind::Ready});
  });
  core->dispatch_run_event(RunEvent{RunEvent::Kind::Exit});
  if (core->restart_requested) exit_and_start_again(core);
  AppHandle h(core);
  for (auto& p : core->plugins) p->on_exit(h);
  std::fflush(nullptr);
  std::exit(core->exit_code);
}

// ---- Builder ----

Builder::Builder() : Builder(make_default_backend()) {}
Builder::Builder(std::shared_ptr<Backend> backend) : core_(std::make_shared<AppCore>(std::move(backend))) {}

Builder& Builder::plugin(PluginPtr plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::manage_any(const std::type_info& type, std::shared_ptr<void> value) {
  if (!core_->states.emplace(std::type_index(type), std::move(value)).second) {
    std::fprintf(stderr, "state for type '%s' is already being managed\n", type_display_name(type).c_str());
    std::abort();
  }
  return *this;
}
Builder& Builder::menu(MenuBuilder builder) {
  core_->menu_builder = std::move(builder);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  core_->menu_event_handlers.push_back(std::move(handler));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  core_->command_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  core_->setup_handler = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  core_->window_event_handlers.push_back(std::move(handler));
  return *this;
}

Result<App> Builder::build(GeneratedContext context) {
  core_->context.emplace(std::move(context));
  AppHandle h(core_);
  // Plugins first: a second launch hands over and ends before the toolkit
  // (and its display) is touched.
  for (auto& p : core_->plugins) {
    if (Status s = p->on_build(h); !s) return make_error("plugin " + p->name() + ": " + s.error().message);
    if (startup_trace_enabled()) startup_stage("plugin " + p->name());
  }
  if (Status s = core_->backend->init(core_); !s) return s.error();
  startup_stage("backend");
  if (core_->menu_builder) {
    Menus menus(core_);
    auto bar = core_->menu_builder(h, menus);
    if (!bar) return bar.error();
    core_->menu_bar = bar.value();
    if (Status s = core_->backend->install_menu(core_->menu_bar); !s) return s.error();
    startup_stage("menu");
  }
  return App(core_);
}

}  // namespace shell
