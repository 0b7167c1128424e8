#include "menu/menu.h"

#include <tovrel/settings.h>

#include "threads/threads.h"
#include "value/utf8.h"
#include "links/deep_link.h"
#include "origin/own_hosts.h"
#include "app/json_string.h"
#include "self_update/menu_item.h"
#include "zoom/zoom.h"

namespace tovrel {

using shell::MenuEntryPtr;
using shell::PredefinedRole;

#define TRY_ENTRY(var, expr)            \
  auto var##_made = (expr);             \
  if (!var##_made) return var##_made.error(); \
  MenuEntryPtr var = var##_made.value()

shell::Status add_website_item(shell::Menus& menus, std::vector<MenuEntryPtr>& help) {
  auto item = menus.text("website", "Tovrel Website", true, std::nullopt);
  if (!item) return item.error();
  help.push_back(item.value());
  return {};
}

shell::Result<std::shared_ptr<shell::MenuBar>> build_menu(shell::AppHandle& app, shell::Menus& menus) {
  const std::string version = app.package_version();
  auto bar_made = menus.bar();
  if (!bar_made) return bar_made.error();
  auto bar = bar_made.value();
  auto sep = [&] { return menus.predefined(PredefinedRole::Separator); };
  auto append = [&](shell::Result<MenuEntryPtr> submenu) -> shell::Status {
    if (!submenu) return submenu.error();
    return bar->append(submenu.value());
  };
  // Builds a submenu from entries that may each have failed.
  auto collect = [](std::vector<shell::Result<MenuEntryPtr>> made,
                    std::vector<MenuEntryPtr>& out) -> std::optional<shell::Error> {
    for (auto& m : made) {
      if (!m) return m.error();
      out.push_back(m.value());
    }
    return std::nullopt;
  };

  TRY_ENTRY(update, menus.text("update", update_label({UpdateLabel::Kind::Idle, {}}), true, std::nullopt));
  {
    shell::AboutMetadata about;
    about.name = "Tovrel";
    about.version = version;
    about.copyright = settings::kFirmName;
    about.website = settings::kSiteUrl;
    std::vector<MenuEntryPtr> items;
    if (auto e = collect({menus.predefined(PredefinedRole::About, about), update, sep(),
                          menus.predefined(PredefinedRole::Services), sep(),
                          menus.predefined(PredefinedRole::Hide), menus.predefined(PredefinedRole::HideOthers),
                          menus.predefined(PredefinedRole::ShowAll), sep(), menus.predefined(PredefinedRole::Quit)},
                         items))
      return *e;
    if (auto s = append(menus.submenu("app_menu", "Tovrel", items)); !s) return s.error();
  }
  {
    TRY_ENTRY(sign_in, menus.text("sign_in_from_clipboard", "Sign In with Link from Clipboard", true,
                                  "CmdOrCtrl+Shift+L"));
    std::vector<MenuEntryPtr> items;
    if (auto e = collect({sign_in, sep(), menus.predefined(PredefinedRole::CloseWindow)}, items)) return *e;
    if (auto s = append(menus.submenu(std::nullopt, "File", items)); !s) return s.error();
  }
  {
    std::vector<MenuEntryPtr> items;
    if (auto e = collect({menus.predefined(PredefinedRole::Undo), menus.predefined(PredefinedRole::Redo), sep(),
                          menus.predefined(PredefinedRole::Cut), menus.predefined(PredefinedRole::Copy),
                          menus.predefined(PredefinedRole::Paste), menus.predefined(PredefinedRole::SelectAll)},
                         items))
      return *e;
    if (auto s = append(menus.submenu(std::nullopt, "Edit", items)); !s) return s.error();
  }
  {
    std::vector<MenuEntryPtr> items;
    if (auto e = collect({menus.text("reload", "Reload", true, "CmdOrCtrl+R"), sep(),
                          menus.text("back", "Back", true, "CmdOrCtrl+["),
                          menus.text("forward", "Forward", true, "CmdOrCtrl+]"),
                          menus.text("home", "Home", true, "CmdOrCtrl+Shift+H"), sep(),
                          menus.text("zoom_reset", "Actual Size", true, "CmdOrCtrl+0"),
                          menus.text("zoom_in", "Zoom In", true, "CmdOrCtrl+="),
                          menus.text("zoom_out", "Zoom Out", true, "CmdOrCtrl+-"), sep(),
                          menus.predefined(PredefinedRole::Fullscreen)},
                         items))
      return *e;
    if (auto s = append(menus.submenu(std::nullopt, "View", items)); !s) return s.error();
  }
  {
    std::vector<MenuEntryPtr> items;
    if (auto e = collect({menus.predefined(PredefinedRole::Minimize), menus.predefined(PredefinedRole::Maximize)},
                         items))
      return *e;
    if (auto s = append(menus.submenu(std::nullopt, "Window", items)); !s) return s.error();
  }
  {
    std::vector<MenuEntryPtr> items;
    if (auto s = add_website_item(menus, items); !s) return s.error();
    if (auto s = append(menus.submenu(std::nullopt, "Help", items)); !s) return s.error();
  }
  return bar;
}

// ---- sign-in link ----

namespace {

bool contains_white_space(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (value::white_space_length(s, i)) return true;
  return false;
}

}  // namespace

bool has_token_param(std::string_view query) {
  for (const auto& [name, value] : url::parse_form_urlencoded(query))
    if (name == "token" && !value.empty()) return true;
  return false;
}

std::optional<url::Url> parse_sign_in_link(std::string_view text) {
  std::string_view trimmed = value::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > 8192) return std::nullopt;
  if (contains_white_space(trimmed)) return std::nullopt;
  auto parsed = url::Url::parse(trimmed);
  if (!parsed || !is_own_page(*parsed)) return std::nullopt;
  auto path = decode_link_path(*parsed);
  if (!path || (*path != "/api/auth/magic-link/verify" && *path != "/auth/verify")) return std::nullopt;
  if (!has_token_param(parsed->query().value_or(""))) return std::nullopt;
  return parsed;
}

std::string no_sign_in_link_message() {
  return json_string(
      "There is no sign-in link on the clipboard. Copy the link from the Tovrel email (right-click it, Copy Link), "
      "then try again.");
}

void zoom_state_missing() { shell::state_not_managed(typeid(Zoom)); }

// ---- the handler ----

void handle_menu_event(shell::AppHandle& app, const std::string& id) {
  if (id == "update") {
    shell::AppHandle own = app;
    (void)spawn_named_thread("tovrel-menu", [own]() mutable { check_for_updates_now(std::move(own)); });
    return;
  }
  if (id == "website") {
    auto site = url::Url::parse(settings::kSiteUrl);
    if (!site) return;
    if (auto opener = app.plugin<shell::OpenerPlugin>()) (void)opener->open_url(site->href());
    return;
  }
  auto main = app.get_window("main");
  if (!main) return;
  if (id == "reload") {
    (void)main->eval("location.reload()");
  } else if (id == "back") {
    (void)main->eval("history.back()");
  } else if (id == "forward") {
    (void)main->eval("history.forward()");
  } else if (id == "home") {
    if (auto home = url::Url::parse("https://" + std::string(OwnHosts[0]) + "/")) (void)main->navigate(*home);
  } else if (id == "sign_in_from_clipboard") {
    std::string text;
    if (auto clipboard = app.plugin<shell::ClipboardPlugin>()) {
      auto read = clipboard->read_text();
      if (read) text = read.value();
    }
    if (auto link = parse_sign_in_link(text)) {
      (void)main->navigate(*link);
      (void)main->show();
      (void)main->set_focus();
    } else {
      (void)main->eval("alert(" + no_sign_in_link_message() + ")");
    }
  } else if (id == "zoom_in" || id == "zoom_out" || id == "zoom_reset") {
    Zoom* zoom = app.try_state<Zoom>();
    if (!zoom) zoom_state_missing();
    double v;
    {
      std::lock_guard lock(zoom->mutex);
      v = next_zoom(id, zoom->value);
      zoom->value = v;
    }
    (void)main->set_zoom(v);
  }
}

}  // namespace tovrel
