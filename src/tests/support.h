// Shared pieces of the program's unit tests: a private home folder per test,
// an application on the in-process backend with the program's states, and
// small file helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/testing.h"
#include "self_update/state.h"
#include "support/temp_dir.h"
#include "zoom/zoom.h"

namespace tovrel_test {

namespace fs = std::filesystem;

// HOME and the XDG folders point into a fresh temporary folder for the life
// of the object; the folder is removed afterwards.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  const fs::path& root() const { return root_.path(); }

 private:
  tovrel::test::TempDir root_{"tovrel-srctest"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct AppOptions {
  bool with_menu = false;
  bool with_schedule = true;
  // The start instant of the update state; now when not given.
  std::optional<tovrel::MonoClock::time_point> started;

  static AppOptions menu() {
    AppOptions o;
    o.with_menu = true;
    return o;
  }
  static AppOptions without_schedule() {
    AppOptions o;
    o.with_schedule = false;
    return o;
  }
  AppOptions& started_ago(std::chrono::seconds age) {
    started = tovrel::MonoClock::now() - age;
    return *this;
  }
};

// The program's configuration record for tests.
shell::GeneratedContext test_context();

// An application on the test backend with `Zoom` and `Updates` registered
// (and the menu builder when asked).
testing_backend::TestApp make_program_app(const AppOptions& options = {});

// A pending update as the check stores it; the facility's record is absent.
tovrel::PendingUpdate fake_update(const std::string& version, size_t archive_bytes = 16);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);
// Sets a file's modification time.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when);

// A test with its own home folder and a program application.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Lets the main loop finish what was queued for it.
  void settle();
  // A fresh home folder and application, with these options.
  void rebuild(const AppOptions& options);
  // The window "main" on the test backend (made on first use).
  std::shared_ptr<testing_backend::TestWindow> main_window();
  void on_main(const std::function<void()>& work) { t.backend->on_main(work); }
  tovrel::Updates& updates() { return t.app.state<tovrel::Updates>(); }
  tovrel::Zoom& zoom() { return t.app.state<tovrel::Zoom>(); }
  bool has_pending();
  void set_pending(tovrel::PendingUpdate update);
  fs::path log_path() const;
  fs::path marker_path() const;
  // The update log's lines without their timestamps.
  std::vector<std::string> log_messages() const;

  std::unique_ptr<ScopedHome> home;
  testing_backend::TestApp t;
};

}  // namespace tovrel_test
