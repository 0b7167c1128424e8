// The self-update's shared state: schedule, the pending update, the busy
// flag and the moment the program started.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace updater {
class Update;
}

namespace tovrel {

struct UpdateSchedule {
  std::chrono::seconds first_check_after{15};
  std::chrono::seconds recheck_after{14400};
  std::chrono::seconds retry_after{1800};
  std::chrono::seconds install_window{120};
};

// The update facility's record of a release plus its verified archive.
struct PendingUpdate {
  std::shared_ptr<updater::Update> update_record;
  std::string version;
  std::vector<uint8_t> archive;
};

struct UpdatesInner {
  std::optional<PendingUpdate> pending;
  bool checking = false;
};

// steady_clock is CLOCK_MONOTONIC here: it does not count suspend.
using MonoClock = std::chrono::steady_clock;

struct Updates {
  Updates(std::optional<UpdateSchedule> schedule, MonoClock::time_point started)
      : schedule(schedule), started(started) {}
  const std::optional<UpdateSchedule> schedule;
  std::mutex mutex;  // over `inner`, held only for short memory work
  UpdatesInner inner;
  const MonoClock::time_point started;
};

// The record built at start-up: with the schedule in release builds.
std::shared_ptr<Updates> new_updates_state(bool with_schedule);
Updates& updates_state(shell::AppHandle& app);
[[noreturn]] void updates_state_missing();
std::optional<std::string> pending_update_version(Updates& updates);

}  // namespace tovrel
