// Turning the pending update into a restart into the new version.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"
#include "self_update/state.h"

namespace tovrel {

enum class InstallMode { Background, Returning, Requested };

struct InstallOutcome {
  enum class Kind { Restarting, NothingPending, Busy, Failed };
  Kind kind = Kind::NothingPending;
  std::string error;  // for Failed
};

// Asks the page whether it holds unsent work: "busy" only for an exact true.
inline constexpr const char* BusyProbeScript =
    "(function () { try { return typeof window.tovrelUnsentWork === 'function' && window.tovrelUnsentWork() === "
    "true ? 'busy' : 'idle'; } catch (error) { return 'idle'; } })()";

// Installs the update's archive; an error text on failure.
using Installer = std::function<std::optional<std::string>(shell::AppHandle&, PendingUpdate&)>;
std::optional<std::string> facility_install(shell::AppHandle& app, PendingUpdate& update);

// Never on the main thread: it waits up to 2 s for the page's answer.
InstallOutcome install_pending_update(shell::AppHandle& app, InstallMode mode,
                                      const Installer& install = facility_install);

std::optional<std::filesystem::path> restart_marker_path(shell::AppHandle& app);
void write_restart_marker(shell::AppHandle& app, bool front);

}  // namespace tovrel
