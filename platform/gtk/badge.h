// The launcher-entry badge that docks and panels read: the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/result.h"

namespace gtk_backend {

// `desktop_id` names the program's desktop entry, "<desktop_id>.desktop"
// (gtk/desktop_id.h).
// A count shows that number; nothing hides the badge.
// The signal is queued on the session bus connection, in order, and sent
// from GDBus's thread.
shell::Status emit_launcher_badge(const std::string& desktop_id, std::optional<int64_t> count);

// Waits until every badge sent so far has left; for the end of the process.
void flush_launcher_badges();

}  // namespace gtk_backend
