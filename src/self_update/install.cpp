#include "self_update/install.h"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "updater/updater.h"
#include "shell/app_core.h"
#include "self_update/log.h"

namespace tovrel {

using namespace std::chrono_literals;

namespace {

// The one-shot channel the page's answer travels on; a send after the
// waiter has gone is dropped.
struct ProbeReply {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> answer;
};

// Waits up to 2 s for the page; true when it answered busy in time.
bool page_reports_busy(shell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return false;
  auto reply = std::make_shared<ProbeReply>();
  auto sent = main->eval_with_result(BusyProbeScript, [reply](std::string json) {
    std::lock_guard lock(reply->mutex);
    if (!reply->answer) reply->answer = std::move(json);
    reply->cv.notify_all();
  });
  if (!sent) return false;
  const auto deadline = MonoClock::now() + 2s;
  std::unique_lock lock(reply->mutex);
  if (!reply->cv.wait_until(lock, deadline, [&] { return reply->answer.has_value(); })) return false;
  return reply->answer->find("busy") != std::string::npos;
}

}  // namespace

std::optional<std::filesystem::path> restart_marker_path(shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return dir.value() / "restarted-for-update";
}

void write_restart_marker(shell::AppHandle& app, bool front) {
  auto path = restart_marker_path(app);
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << (front ? "front" : "behind");
}

std::optional<std::string> facility_install(shell::AppHandle& app, PendingUpdate& update) {
  if (!update.update_record) return "the update record is missing";
  auto installed = update.update_record->install(update.archive);
  if (!installed) return installed.error().message;
  // After the swap the new executable stands where the old one stood.
  std::lock_guard lock(app.core()->restart_mutex);
  app.core()->restart_executable = update.update_record->installed_executable();
  return std::nullopt;
}

InstallOutcome install_pending_update(shell::AppHandle& app, InstallMode mode, const Installer& install) {
  using Kind = InstallOutcome::Kind;
  Updates& updates = updates_state(app);
  if (!pending_update_version(updates)) return {Kind::NothingPending, {}};
  if (mode != InstallMode::Requested && page_reports_busy(app)) return {Kind::Busy, {}};

  std::optional<PendingUpdate> taken;
  {
    std::lock_guard lock(updates.mutex);
    taken.swap(updates.inner.pending);
  }
  if (!taken) return {Kind::NothingPending, {}};
  const std::string version = taken->version;

  bool front = true;
  if (mode == InstallMode::Background) {
    front = false;
    if (auto main = app.get_window("main")) {
      auto focused = main->is_focused();
      front = focused.ok() && focused.value();
    }
  }
  const char* place = front ? "in front" : "behind";
  write_restart_marker(app, front);

  if (auto error = install(app, *taken)) {
    if (auto path = restart_marker_path(app)) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    }
    log_update(app, "could not install " + version + ": " + *error);
    return {Kind::Failed, *error};
  }
  log_update(app, "installed " + version + ", restarting (" + place + ")");
  app.restart();
  return {Kind::Restarting, {}};
}

}  // namespace tovrel
