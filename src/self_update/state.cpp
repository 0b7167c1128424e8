#include "self_update/state.h"

namespace tovrel {

std::shared_ptr<Updates> new_updates_state(bool with_schedule) {
  std::optional<UpdateSchedule> schedule;
  if (with_schedule) schedule = UpdateSchedule{};
  return std::make_shared<Updates>(schedule, MonoClock::now());
}

void updates_state_missing() { shell::state_not_managed(typeid(Updates)); }

Updates& updates_state(shell::AppHandle& app) {
  Updates* updates = app.try_state<Updates>();
  if (!updates) updates_state_missing();
  return *updates;
}

std::optional<std::string> pending_update_version(Updates& updates) {
  std::lock_guard lock(updates.mutex);
  if (!updates.inner.pending) return std::nullopt;
  return updates.inner.pending->version;
}

}  // namespace tovrel
