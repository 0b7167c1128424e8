#include "self_update/menu_item.h"

#include <tovrel/settings.h>

#include "app/json_string.h"
#include "app/setup.h"
#include "self_update/check.h"
#include "self_update/install.h"
#include "self_update/state.h"

namespace tovrel {

std::string update_label(const UpdateLabel& label) {
  switch (label.kind) {
    case UpdateLabel::Kind::Idle: return "Check for Updates\u2026";
    case UpdateLabel::Kind::Checking: return "Checking for Updates\u2026";
    case UpdateLabel::Kind::Ready: return "Restart to Update (" + label.version + ")";
  }
  return {};
}

void set_update_item(shell::AppHandle& app, const std::string& title, bool enabled) {
  auto bar = app.menu();
  if (!bar) return;
  auto app_menu = bar->get("app_menu");
  if (!app_menu || app_menu->kind() != shell::MenuKind::Submenu) return;
  shell::MenuEntryPtr item;
  for (auto& entry : app_menu->items())
    if (entry->id() == "update") {
      item = entry;
      break;
    }
  if (!item || item->kind() != shell::MenuKind::Text) return;
  (void)item->set_text(title);
  (void)item->set_enabled(enabled);
}

void refresh_update_item(shell::AppHandle& app) {
  auto version = pending_update_version(updates_state(app));
  if (version)
    set_update_item(app, update_label({UpdateLabel::Kind::Ready, *version}), true);
  else
    set_update_item(app, update_label({UpdateLabel::Kind::Idle, {}}), true);
}

std::string current_version(shell::AppHandle& app) { return app.package_version(); }

std::string update_failure_message(const std::string& error) {
  return "Tovrel could not update itself: " + error + "\n\nThe newest version is at " +
         settings::kDownloadPageUrl;
}

void show_message(shell::AppHandle& app, const std::string& text) {
  bring_main_window_forward(app);
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->eval("alert(" + json_string(text) + ")");
}

void check_for_updates_now(shell::AppHandle app) {
  Updates& updates = updates_state(app);
  if (!updates.schedule) {
    show_message(app, "Updates are switched off in a debug build.");
    return;
  }
  set_update_item(app, update_label({UpdateLabel::Kind::Checking, {}}), false);
  CheckResult checked = check_and_download(app);
  if (checked.error) {
    refresh_update_item(app);
    show_message(app, update_failure_message(*checked.error));
    return;
  }
  InstallOutcome outcome = install_pending_update(app, InstallMode::Requested);
  switch (outcome.kind) {
    case InstallOutcome::Kind::Restarting:
      return;
    case InstallOutcome::Kind::Failed:
      refresh_update_item(app);
      show_message(app, update_failure_message(outcome.error));
      return;
    case InstallOutcome::Kind::NothingPending:
    case InstallOutcome::Kind::Busy:
      refresh_update_item(app);
      show_message(app, "Tovrel " + current_version(app) + " is up to date.");
      return;
  }
}

}  // namespace tovrel
