#include "app/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <tovrel/settings.h>

#include "commands/commands.h"
#include "dialogs/page_dialogs.h"
#include "instance/instance.h"
#include "shell/startup_trace.h"
#include "threads/threads.h"
#include "value/utf8.h"
#include "links/deep_link.h"
#include "origin/own_hosts.h"
#include "policies/policies.h"
#include "app/json_string.h"
#include "app/main_window.h"
#include "app/page_init_script.h"
#include "self_update/check.h"
#include "self_update/install.h"
#include "self_update/log.h"
#include "self_update/menu_item.h"
#include "self_update/state.h"

namespace tovrel {

void bring_main_window_forward(shell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

namespace {

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string fill_page_init_script(NoticeMode notices) {
  std::string script = kPageInitScriptTemplate;
  // '[' as a char: GCC 12 warns falsely (-Wrestrict) on a one-letter
  // string literal joined to a temporary string.
  replace_all(script, "__OWN_HOSTS__", '[' + json_string(OwnHosts[0]) + "," + json_string(OwnHosts[1]) + "]");
  replace_all(script, "__VERSION__", json_string(settings::kVersion));
  // "macos" on Linux too, on purpose: the window has the same overlay title bar here, which the page draws.
  replace_all(script, "__PLATFORM__", json_string("macos"));
  replace_all(script, "__TITLEBAR__", json_string("overlay"));
  replace_all(script, "__NOTICES__", json_string(notices == NoticeMode::Always ? "always" : "background"));
  return script;
}

NoticeMode install_notice_presentation(shell::AppHandle& app) {
  std::string error;
  if (auto notifications = app.plugin<shell::NotificationsPlugin>()) {
    if (auto done = notifications->set_present_in_front(true); done) return NoticeMode::Always;
    else error = done.error().message;
  } else {
    error = "the notifications plugin is not there";
  }
  std::fprintf(stderr, "tovrel: a notice stays quiet while the app is in front: %s\n", error.c_str());
  std::fflush(stderr);
  return NoticeMode::Background;
}

bool marker_is_fresh(const std::filesystem::path& marker, std::chrono::system_clock::time_point now) {
  struct stat st;
  if (::stat(marker.c_str(), &st) != 0) return false;
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (modified > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() < 120;
}

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable) {
  if (!executable.has_parent_path()) return std::nullopt;
  std::filesystem::path p = executable;
  for (int i = 0; i < 3; ++i) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  if (p.empty() || p == p.root_path()) return std::nullopt;
  if (p.extension() != ".app") return std::nullopt;
  return p;
}

void start_front_thread(std::filesystem::path bundle) {
  (void)spawn_named_thread("tovrel-front", [b = std::move(bundle)] { open_bundle_in_front(b); });
}

void handle_restart_marker(shell::AppHandle& app, const std::filesystem::path& executable,
                           const std::function<void(std::filesystem::path)>& start_front) {
  auto path = restart_marker_path(app);
  if (!path) return;
  bool fresh = marker_is_fresh(*path, std::chrono::system_clock::now());
  std::string text;
  {
    std::ifstream in(*path, std::ios::binary);
    if (in) {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad() || !value::valid_utf8(text)) text.clear();
    }
  }
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (!fresh) return;
  bring_main_window_forward(app);
  if (value::trim_white_space(text) != "front") return;
  if (auto bundle = bundle_of(executable)) start_front(std::move(*bundle));
}

shell::Status setup_app(shell::AppHandle& app) {
  // 1. Notices while in front.
  NoticeMode notices = install_notice_presentation(app);
  // 2. The page integration script.
  std::string script = fill_page_init_script(notices);
  // 3. The main window.
  shell::WindowConfig config = main_window_config();
  config.initialization_script = std::move(script);
  config.on_navigation = [app](const url::Url& u) mutable { return navigation_policy(app, u); };
  config.on_new_window = [app](const url::Url& u, shell::NewWindowFeatures f) mutable {
    return handle_new_window(app, u, f);
  };
  config.on_download = [app](shell::Window, const shell::DownloadEvent& e) mutable { return handle_download(app, e); };
  auto main = app.create_window(std::move(config));
  if (!main) return main.error();
  shell::startup_stage("main window");
  // 4. The page's dialogs as native alerts.
  (void)main.value().with_webview(install_page_dialogs);
  // 5. The restart marker.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  handle_restart_marker(app, ec ? std::filesystem::path() : exe);
  // 6. The update thread.
  const std::string version = current_version(app);
  Updates& updates = updates_state(app);
  if (!updates.schedule) {
    log_update(app, "running " + version + ", not asking for updates");
  } else {
    log_update(app, "running " + version + ", asking for updates");
    UpdateSchedule schedule = *updates.schedule;
    shell::AppHandle own = app;
    (void)spawn_named_thread("tovrel-updates", [own, schedule]() mutable { update_loop(own, schedule); });
  }
  // 7. Links of the own scheme: those the program was started with, then later ones.
  if (auto deep_link = app.plugin<shell::DeepLinkPlugin>()) {
    auto current = deep_link->get_current();
    if (current && current.value())
      for (const auto& u : *current.value()) open_deep_link(app, u.href());
  }
  shell::AppHandle listener = app;
  app.listen("deep-link://new-url",
             [listener](const std::string& payload) mutable { handle_deep_link_event(listener, payload); });
  return {};
}

}  // namespace tovrel
