// The "update" menu item and the manual check it starts.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"

namespace tovrel {

struct UpdateLabel {
  enum class Kind { Idle, Checking, Ready };
  Kind kind = Kind::Idle;
  std::string version;  // for Ready
};

std::string update_label(const UpdateLabel& label);
void set_update_item(shell::AppHandle& app, const std::string& title, bool enabled);
void refresh_update_item(shell::AppHandle& app);
void check_for_updates_now(shell::AppHandle app);
void show_message(shell::AppHandle& app, const std::string& text);
std::string current_version(shell::AppHandle& app);
// "Tovrel could not update itself: {}\n\nThe newest version is at <download page>"
std::string update_failure_message(const std::string& error);

}  // namespace tovrel
