#include "self_update/check.h"

#include <cmath>
#include <cstdio>
#include <thread>

#include "updater/updater.h"
#include "self_update/install.h"
#include "self_update/log.h"
#include "self_update/menu_item.h"

namespace tovrel {

using namespace std::chrono_literals;

FetchResult fetch_update(shell::AppHandle& app) {
  auto plugin = app.plugin<shell::UpdaterPlugin>();
  if (!plugin) return FetchError{"the updater is not available"};
  auto preset = plugin->builder();
  if (!preset) return FetchError{preset.error().message};
  updater::UpdaterBuilder builder = std::move(preset).value();
  builder.timeout(20s);
  auto built = builder.build();
  if (!built) return FetchError{built.error().message};
  auto checked = built.value().check();
  if (!checked) return FetchError{checked.error().message};
  if (!checked.value()) return FetchNothing{};
  auto record = std::make_shared<updater::Update>(std::move(*checked.value()));
  record->set_download_timeout(300s);
  auto archive = record->download([](size_t, std::optional<size_t>) {}, [] {});
  if (!archive) return FetchError{archive.error().message};
  PendingUpdate pending;
  pending.version = record->version;
  pending.archive = std::move(archive).value();
  pending.update_record = std::move(record);
  return pending;
}

std::string found_message(const std::string& version, size_t archive_bytes) {
  double mb = static_cast<double>(archive_bytes) / 1048576.0;
  char size[64];
  // printf rounds to the nearest tenth, an exact half to the even digit.
  std::snprintf(size, sizeof size, "%.1f", mb);
  return "found " + version + ", " + size + " MB, checked against the key";
}

CheckResult check_and_download(shell::AppHandle& app, const Fetcher& fetch) {
  Updates& updates = updates_state(app);
  {
    std::lock_guard lock(updates.mutex);
    if (updates.inner.pending) return {false, std::nullopt};
    if (updates.inner.checking) return {false, "another check is running, try again in a minute"};
    updates.inner.checking = true;
  }
  FetchResult result = fetch(app);
  std::string version;
  size_t bytes = 0;
  {
    std::lock_guard lock(updates.mutex);
    updates.inner.checking = false;
    if (auto* error = std::get_if<FetchError>(&result)) return {false, error->message};
    if (std::holds_alternative<FetchNothing>(result)) return {false, std::nullopt};
    auto& pending = std::get<PendingUpdate>(result);
    version = pending.version;
    bytes = pending.archive.size();
    updates.inner.pending = std::move(pending);
  }
  log_update(app, found_message(version, bytes));
  return {true, std::nullopt};
}

void update_loop(shell::AppHandle app, UpdateSchedule schedule, const Sleeper& sleep, const Fetcher& fetch) {
  auto nap = [&](std::chrono::seconds d) {
    if (sleep)
      sleep(d);
    else
      std::this_thread::sleep_for(d);
  };
  nap(schedule.first_check_after);
  for (;;) {
    CheckResult checked = check_and_download(app, fetch);
    if (checked.error) {
      log_update(app, "could not ask: " + *checked.error);
      nap(schedule.retry_after);
      continue;
    }
    if (checked.stored) {
      refresh_update_item(app);
      auto age = MonoClock::now() - updates_state(app).started;
      if (age < schedule.install_window) {
        InstallOutcome outcome = install_pending_update(app, InstallMode::Background);
        if (outcome.kind == InstallOutcome::Kind::Failed) refresh_update_item(app);
      }
    }
    nap(schedule.recheck_after);
  }
}

}  // namespace tovrel
