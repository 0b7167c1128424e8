// The backend's own window commands, as the built-in plugin "core:window":
// the drag-region script's `plugin:window|start_dragging` and
// `plugin:window|internal_toggle_maximize`. Like every page command they
// reach it only after the permission check.
#pragma once

#include "shell/plugin.h"

namespace gtk_backend {

shell::PluginPtr window_commands_plugin();

}  // namespace gtk_backend
