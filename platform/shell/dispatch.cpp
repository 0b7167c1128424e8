// How the shell answers what the backend reports: page commands (through the
// permission check), window, menu and run events.
#include <cstdio>

#include "shell/admission.h"
#include "shell/app_core.h"

namespace shell {

void AppCore::dispatch_command(CommandCall call) {
  call.set_app_core(shared_from_this());
  // Nothing runs for a call no grant admits.
  if (auto refusal = refuse_call(*context, call)) {
    call.reject(*refusal);
    return;
  }
  const std::string& name = call.command();
  if (name.rfind("plugin:", 0) == 0) {
    auto bar = name.find('|');
    std::string plugin = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    for (auto& p : plugins) {
      std::string pname = p->name();
      if (pname == plugin || pname == "core:" + plugin) {
        if (p->on_command(call)) return;
        break;
      }
    }
    call.reject("command " + name + " not found");
    return;
  }
  if (command_handler && command_handler(call)) return;
  call.reject("command " + name + " not found");
}

void AppCore::dispatch_window_event(const std::string& label, const WindowEvent& event) {
  std::shared_ptr<WindowBackend> impl;
  {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    impl = it->second;
  }
  Window window = wrap(impl);
  for (auto& p : plugins) p->on_window_event(window, event);
  for (auto& h : window_event_handlers) h(window, event);
  if (event.kind == WindowEvent::Kind::Destroyed) {
    std::lock_guard lock(windows_mutex);
    windows.erase(label);
  }
}

void AppCore::dispatch_menu_event(const std::string& id) {
  AppHandle h = handle();
  for (auto& handler : menu_event_handlers) handler(h, id);
}

void AppCore::dispatch_run_event(const RunEvent& event) {
  if (!run_event_handler) return;
  AppHandle h = handle();
  run_event_handler(h, event);
}

std::vector<std::string> AppCore::plugin_page_scripts() const {
  std::vector<std::string> scripts;
  for (auto& p : plugins)
    for (auto& s : p->page_scripts()) scripts.push_back(std::move(s));
  return scripts;
}

}  // namespace shell
