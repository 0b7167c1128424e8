// Installing the pending update: the page's say, the restart marker, the
// log lines and the restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/support.h"
#include "self_update/install.h"

namespace tovrel_test {
namespace {

using namespace std::chrono_literals;
using tovrel::InstallMode;
using Kind = tovrel::InstallOutcome::Kind;

// An installer that records its calls and answers as told.
struct FakeInstaller {
  std::atomic<int> calls{0};
  std::optional<std::string> error;
  std::function<void()> during;
  std::string installed_version;
  tovrel::Installer fn() {
    return [this](shell::AppHandle&, tovrel::PendingUpdate& update) -> std::optional<std::string> {
      ++calls;
      installed_version = update.version;
      if (during) during();
      return error;
    };
  }
};

std::optional<std::string> answer(const char* json) { return std::string(json); }

class InstallTest : public ProgramTest {
 protected:
  tovrel::InstallOutcome install(InstallMode mode, FakeInstaller& installer) {
    return tovrel::install_pending_update(t.app, mode, installer.fn());
  }
  // The restart is a quit posted to the main loop.
  int quits() {
    t.backend->drain();
    return t.backend->quit_calls;
  }
  const std::string probe = "eval_with_result " + std::string(tovrel::BusyProbeScript);
};

TEST(BusyProbeScript, IsTheFixedText) {
  const std::string script = tovrel::BusyProbeScript;
  EXPECT_EQ(script.size(), 170u);
  EXPECT_EQ(script,
            "(function () { try { return typeof window.tovrelUnsentWork === 'function' && "
            "window.tovrelUnsentWork() === true ? 'busy' : 'idle'; } catch (error) { return 'idle'; } })()");
}

TEST_F(InstallTest, NothingPendingAsksNobody) {
  auto main = main_window();
  for (auto mode : {InstallMode::Background, InstallMode::Returning, InstallMode::Requested}) {
    FakeInstaller installer;
    EXPECT_EQ(install(mode, installer).kind, Kind::NothingPending);
    EXPECT_EQ(installer.calls, 0);
  }
  t.backend->drain();
  EXPECT_TRUE(main->calls().empty());
  EXPECT_FALSE(fs::exists(marker_path()));
  EXPECT_FALSE(fs::exists(log_path()));
  EXPECT_EQ(quits(), 0);
}

// What the page says decides, unless the person asked.
TEST_F(InstallTest, ThePagesAnswer) {
  struct Case {
    const char* name;
    InstallMode mode;
    std::function<std::optional<std::string>(const std::string&)> page;  // null: no script answer set
    Kind outcome;
  };
  const Case cases[] = {
      {"idle", InstallMode::Returning, [](const std::string&) { return answer("\"idle\""); }, Kind::Restarting},
      {"busy", InstallMode::Returning, [](const std::string&) { return answer("\"busy\""); }, Kind::Busy},
      {"busy in the background", InstallMode::Background, [](const std::string&) { return answer("\"busy\""); },
       Kind::Busy},
      {"busy anywhere in the text", InstallMode::Returning,
       [](const std::string&) { return answer("\"not busy\""); }, Kind::Busy},
      {"null", InstallMode::Returning, [](const std::string&) { return answer("null"); }, Kind::Restarting},
      {"true", InstallMode::Returning, [](const std::string&) { return answer("true"); }, Kind::Restarting},
      {"empty", InstallMode::Returning, [](const std::string&) { return answer(""); }, Kind::Restarting},
      {"busy but requested", InstallMode::Requested, [](const std::string&) { return answer("\"busy\""); },
       Kind::Restarting},
  };
  for (const auto& c : cases) {
    rebuild({});
    auto main = main_window();
    main->script_answer = c.page;
    set_pending(fake_update("0.1.5"));
    FakeInstaller installer;
    auto outcome = install(c.mode, installer);
    EXPECT_EQ(outcome.kind, c.outcome) << c.name;
    t.backend->drain();
    auto calls = main->calls();
    if (c.mode == InstallMode::Requested) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), probe), 0) << c.name;
    } else {
      ASSERT_FALSE(calls.empty()) << c.name;
      EXPECT_EQ(calls[0], probe) << c.name;
    }
    if (c.outcome == Kind::Busy) {
      EXPECT_TRUE(has_pending()) << c.name;
      EXPECT_EQ(installer.calls, 0) << c.name;
      EXPECT_FALSE(fs::exists(marker_path())) << c.name;
      EXPECT_FALSE(fs::exists(log_path())) << c.name;
      EXPECT_EQ(quits(), 0) << c.name;
    } else {
      EXPECT_FALSE(has_pending()) << c.name;
      EXPECT_EQ(installer.calls, 1) << c.name;
      EXPECT_EQ(installer.installed_version, "0.1.5");
      EXPECT_EQ(read_file(marker_path()), "front") << c.name;
      EXPECT_EQ(log_messages(), std::vector<std::string>{"installed 0.1.5, restarting (in front)"}) << c.name;
      EXPECT_EQ(quits(), 1) << c.name;
    }
  }
}

TEST_F(InstallTest, NoWindowToAskInstalls) {
  set_pending(fake_update("0.1.5"));
  FakeInstaller installer;
  EXPECT_EQ(install(InstallMode::Returning, installer).kind, Kind::Restarting);
  EXPECT_EQ(installer.calls, 1);
  EXPECT_EQ(read_file(marker_path()), "front");
}

// A page that never answers holds the installer for 2 s, no longer.
TEST_F(InstallTest, NoAnswerInstallsAfterTheWait) {
  auto main = main_window();
  main->script_answer = [](const std::string&) { return std::optional<std::string>(); };
  set_pending(fake_update("0.1.5"));
  FakeInstaller installer;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(install(InstallMode::Returning, installer).kind, Kind::Restarting);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(installer.calls, 1);
}

// A late answer, even "busy", comes after the install has begun.
TEST_F(InstallTest, LateAnswerIsDropped) {
  auto main = main_window();
  std::atomic<bool> answered{false};
  main->script_answer = [&](const std::string&) {
    std::this_thread::sleep_for(2500ms);
    answered = true;
    return answer("\"busy\"");
  };
  set_pending(fake_update("0.1.5"));
  FakeInstaller installer;
  bool answered_before_install = true;
  installer.during = [&] { answered_before_install = answered; };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(install(InstallMode::Returning, installer).kind, Kind::Restarting);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(installer.calls, 1);
  EXPECT_FALSE(answered_before_install);
  EXPECT_EQ(quits(), 1);
  EXPECT_TRUE(answered);
}

TEST_F(InstallTest, WhereTheProgramWillStand) {
  struct Case {
    const char* name;
    InstallMode mode;
    bool window;
    bool focused;
    bool focus_fails;
    const char* marker;
    const char* place;
  };
  const Case cases[] = {
      {"background, focused", InstallMode::Background, true, true, false, "front", "in front"},
      {"background, not focused", InstallMode::Background, true, false, false, "behind", "behind"},
      {"background, focus query fails", InstallMode::Background, true, true, true, "behind", "behind"},
      {"background, no window", InstallMode::Background, false, false, false, "behind", "behind"},
      {"returning, not focused", InstallMode::Returning, true, false, false, "front", "in front"},
      {"requested, not focused", InstallMode::Requested, true, false, false, "front", "in front"},
      {"requested, no window", InstallMode::Requested, false, false, false, "front", "in front"},
  };
  for (const auto& c : cases) {
    rebuild({});
    if (c.window) {
      auto main = main_window();
      main->script_answer = [](const std::string&) { return answer("\"idle\""); };
      main->focused = c.focused;
      if (c.focus_fails) main->fail_focus_query = "the toolkit does not know";
    }
    set_pending(fake_update("0.1.5"));
    FakeInstaller installer;
    std::string marker_at_install;
    installer.during = [&] { marker_at_install = read_file(marker_path()); };
    EXPECT_EQ(install(c.mode, installer).kind, Kind::Restarting) << c.name;
    // The marker is there before the install starts, and stays.
    EXPECT_EQ(marker_at_install, c.marker) << c.name;
    EXPECT_EQ(read_file(marker_path()), c.marker) << c.name;
    EXPECT_EQ(log_messages(), std::vector<std::string>{std::string("installed 0.1.5, restarting (") + c.place + ")"})
        << c.name;
    EXPECT_EQ(quits(), 1) << c.name;
  }
}

TEST_F(InstallTest, FailingInstall) {
  for (auto mode : {InstallMode::Background, InstallMode::Returning, InstallMode::Requested}) {
    rebuild({});
    auto main = main_window();
    main->script_answer = [](const std::string&) { return answer("\"idle\""); };
    set_pending(fake_update("0.1.5"));
    FakeInstaller installer;
    installer.error = "the archive does not match its signature";
    bool marker_during = false;
    installer.during = [&] { marker_during = fs::exists(marker_path()); };
    auto outcome = install(mode, installer);
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.error, "the archive does not match its signature");
    EXPECT_TRUE(marker_during);
    EXPECT_FALSE(fs::exists(marker_path()));
    EXPECT_EQ(log_messages(),
              std::vector<std::string>{"could not install 0.1.5: the archive does not match its signature"});
    EXPECT_FALSE(has_pending());
    EXPECT_EQ(quits(), 0);
  }
}

TEST_F(InstallTest, MarkerDirectoryIsCreated) {
  fs::remove_all(marker_path().parent_path());
  set_pending(fake_update("0.1.5"));
  FakeInstaller installer;
  EXPECT_EQ(install(InstallMode::Requested, installer).kind, Kind::Restarting);
  EXPECT_EQ(read_file(marker_path()), "front");
}

TEST_F(InstallTest, UnwritableMarkerDoesNotStopTheInstall) {
  write_file(home->root() / "data-file", "");
  ::setenv("XDG_DATA_HOME", (home->root() / "data-file").c_str(), 1);
  set_pending(fake_update("0.1.5"));
  FakeInstaller installer;
  EXPECT_EQ(install(InstallMode::Requested, installer).kind, Kind::Restarting);
  EXPECT_EQ(installer.calls, 1);
}

TEST_F(InstallTest, TwoInstallersAtOnce) {
  for (int round = 0; round < 20; ++round) {
    rebuild({});
    auto main = main_window();
    main->script_answer = [](const std::string&) { return answer("\"idle\""); };
    set_pending(fake_update("0.1.5"));
    FakeInstaller installer;
    tovrel::InstallOutcome a, b;
    std::thread first([&] { a = install(InstallMode::Returning, installer); });
    std::thread second([&] { b = install(InstallMode::Background, installer); });
    first.join();
    second.join();
    std::vector<Kind> kinds = {a.kind, b.kind};
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Restarting, Kind::NothingPending})) << round;
    EXPECT_EQ(installer.calls, 1) << round;
    EXPECT_EQ(quits(), 1) << round;
  }
}

}  // namespace
}  // namespace tovrel_test
