/*
 * Builds the surroundings a test runs in: private home folders, an application on the in-process
 * backend, and files with chosen content and age. SetUp makes the folders before the application,
 * so that the program's paths resolve inside them, and rebuild drains and drops the old pair
 * before it repeats that order. The log and marker paths are put together from the folder names
 * ScopedHome uses, so a change to one needs the other. The pending update is shared with the
 * program's own checks and is touched only under its mutex.
 */
#include "tests/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <tovrel/settings.h>

#include "config/context_builder.h"
#include "commands/commands.h"
#include "config/generated.h"
#include "menu/menu.h"

namespace tovrel_test {

namespace {
// Each variable that the constructor redirects must be listed here, since only these are saved and
// restored.
const char* const kHomeVariables[] = {"HOME",          "XDG_DATA_HOME",   "XDG_STATE_HOME",
                                      "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

ScopedHome::ScopedHome() {
  for (const char* name : kHomeVariables) {
    const char* old = std::getenv(name);
    // The value is copied, because a later setenv may invalidate the pointer from getenv. An unset
    // variable is kept as nullopt, apart from an empty one.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  auto point = [&](const char* name, const char* sub) {
    fs::path dir = root() / sub;
    fs::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  };
  point("HOME", "home");
  point("XDG_DATA_HOME", "data");
  point("XDG_STATE_HOME", "state");
  point("XDG_CONFIG_HOME", "config");
  point("XDG_CACHE_HOME", "cache");
  point("XDG_RUNTIME_DIR", "run");
}

// The body runs before the members are destroyed, so the variables no longer point into the
// temporary folder when it goes.
ScopedHome::~ScopedHome() {
  for (auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

shell::GeneratedContext test_context() {
  auto made = config::build_context(config::embedded_assets());
  if (!made) throw std::runtime_error("the configuration record could not be built: " + made.error().message);
  return std::move(made).value();
}

testing_backend::TestApp make_program_app(const AppOptions& options) {
  std::optional<tovrel::UpdateSchedule> schedule;
  if (options.with_schedule) schedule = tovrel::UpdateSchedule{};
  auto updates = std::make_shared<tovrel::Updates>(schedule, options.started.value_or(tovrel::MonoClock::now()));
  return testing_backend::make_test_app(test_context(), [&](shell::Builder& builder) {
    builder.manage(std::make_shared<tovrel::Zoom>(1.0));
    builder.manage(updates);
    builder.invoke_handler(tovrel::handle_own_command);
    if (options.with_menu) builder.menu(tovrel::build_menu);
  });
}

tovrel::PendingUpdate fake_update(const std::string& version, size_t archive_bytes) {
  tovrel::PendingUpdate update;
  update.version = version;
  update.archive.assign(archive_bytes, 0x5A);
  return update;
}

// A file that cannot be opened reads as empty, so log_messages gives no lines when there is no
// log.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  auto since = when.time_since_epoch();
  // Rounding down keeps the nanoseconds non-negative, as utimensat requires: half a second before
  // the epoch becomes -1 s and 500000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = secs.count();
  times[0].tv_nsec = times[1].tv_nsec = nanos.count();
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

void ProgramTest::SetUp() {
  home = std::make_unique<ScopedHome>();
  t = make_program_app();
}

void ProgramTest::TearDown() { settle(); }

void ProgramTest::settle() {
  // Work queued for the main loop (a restart's quit, say) may hold the last
  // handle to the application; it runs while the test still holds one.
  if (t.backend) t.backend->drain();
}

void ProgramTest::rebuild(const AppOptions& options) {
  settle();
  // The old application is released while its home folder still exists.
  t = {};
  home.reset();  // restores the variables before the next one sets them
  home = std::make_unique<ScopedHome>();
  t = make_program_app(options);
}

// An existing window is reused, because the label "main" can be taken only once.
std::shared_ptr<testing_backend::TestWindow> ProgramTest::main_window() {
  if (auto w = t.backend->window("main")) return w;
  return t.make_window("main");
}

bool ProgramTest::has_pending() {
  std::lock_guard lock(updates().mutex);
  return updates().inner.pending.has_value();
}

void ProgramTest::set_pending(tovrel::PendingUpdate update) {
  std::lock_guard lock(updates().mutex);
  updates().inner.pending = std::move(update);
}

fs::path ProgramTest::log_path() const {
  return home->root() / "state" / tovrel::settings::kBundleId / "logs" / "updates.log";
}

fs::path ProgramTest::marker_path() const {
  return home->root() / "data" / tovrel::settings::kBundleId / "restarted-for-update";
}

std::vector<std::string> ProgramTest::log_messages() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(log_path()));
  for (std::string line; std::getline(in, line);) {
    // "YYYY-MM-DDTHH:MM:SSZ message"
    out.push_back(line.size() > 21 ? line.substr(21) : line);
  }
  return out;
}

}  // namespace tovrel_test
