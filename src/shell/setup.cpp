#include "shell/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <tovrel/settings.h>

#include "commands/commands.h"
#include "dialogs/page_dialogs.h"
#include "instance/instance.h"
#include "lib/threads.h"
#include "links/deep_link.h"
#include "origin/own_hosts.h"
#include "policies/policies.h"
#include "shell/json_string.h"
#include "shell/page_init_script.h"
#include "updates/check.h"
#include "updates/install.h"
#include "updates/log.h"
#include "updates/menu_item.h"
#include "updates/state.h"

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

bool valid_utf8(const std::string& s) {
  // Same rule as the update log's reader: well-formed sequences only.
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Unicode White_Space at both ends, for the marker's text.
std::string trim_unicode_space(const std::string& s) {
  static const char* const spaces[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                       "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  auto space_len_at = [&](size_t i) -> size_t {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
    for (const char* sp : spaces)
      if (s.compare(i, std::char_traits<char>::length(sp), sp) == 0) return std::char_traits<char>::length(sp);
    if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x8A && static_cast<unsigned char>(s[i + 2]) >= 0x80)
      return 3;
    return 0;
  };
  size_t start = 0;
  while (start < s.size()) {
    size_t n = space_len_at(start);
    if (!n) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    size_t n = space_len_at(p);
    if (!n || p + n != end) break;
    end = p;
  }
  return s.substr(start, end - start);
}

}  // namespace

std::string fill_page_init_script(NoticeMode notices) {
  std::string script = kPageInitScriptTemplate;
  replace_all(script, "__OWN_HOSTS__", "[" + json_string(OwnHosts[0]) + "," + json_string(OwnHosts[1]) + "]");
  replace_all(script, "__VERSION__", json_string(settings::kVersion));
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
      if (in.bad() || !valid_utf8(text)) text.clear();
    }
  }
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (!fresh) return;
  bring_main_window_forward(app);
  if (trim_unicode_space(text) != "front") return;
  if (auto bundle = bundle_of(executable)) start_front(std::move(*bundle));
}

shell::Status setup_app(shell::AppHandle& app) {
  // 1. Notices while in front.
  NoticeMode notices = install_notice_presentation(app);
  // 2. The page integration script.
  std::string script = fill_page_init_script(notices);
  // 3. The main window.
  shell::WindowConfig config;
  config.label = "main";
  config.title = "Tovrel";
  config.local_page = "index.html";
  config.width = 1280;
  config.height = 860;
  config.min_width = 480;
  config.min_height = 600;
  config.overlay_titlebar = true;
  config.hidden_title = true;
  config.traffic_light_position = std::make_pair(16.0, 22.0);
  config.initialization_script = std::move(script);
  config.drag_drop_enabled = false;
  config.background_throttling = false;
  config.on_navigation = [app](const url::Url& u) mutable { return navigation_policy(app, u); };
  config.on_new_window = [app](const url::Url& u, shell::NewWindowFeatures f) mutable {
    return handle_new_window(app, u, f);
  };
  config.on_download = [app](shell::Window, const shell::DownloadEvent& e) mutable { return handle_download(app, e); };
  auto main = app.create_window(std::move(config));
  if (!main) return main.error();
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
