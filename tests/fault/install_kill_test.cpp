// The installer killed (SIGKILL) at every stage of an install: after the
// restart marker, while the staging folder is made, during extraction,
// before and after the swap, while the old tree is removed, and at random
// moments. The install runs as the program runs it (install_pending_update
// with the facility's replace_tree) in a child process; the stages are found
// by tracing the child's system calls, so the code under test has no hooks.
// After each kill the next start must find a whole version, old or new,
// byte for byte; it handles the marker as setup does; and the next install
// succeeds over whatever staging folder the killed one left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tovrel/settings.h>

#include "app/setup.h"
#include "support.h"
#include "tests/support.h"
#include "tree.h"
#include "updater/install.h"
#include "self_update/install.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updater::testing::snapshot;
using updater::testing::TarEntry;
using Tree = std::map<std::string, std::string>;

// A release: the program (a script that prints its version), data files
// enough to make extraction take a while, a folder, a link and a hard link.
std::vector<uint8_t> release(const std::string& version, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<TarEntry> entries = {
      {TarEntry::Dir, "./", "", 0755},
      {TarEntry::File, "tovrel", "#!/bin/sh\necho " + version + "\n", 0755},
      {TarEntry::Dir, "lib", "", 0755},
  };
  for (int i = 0; i < 40; ++i) {
    std::string data(48 * 1024, '\0');
    for (char& c : data) c = static_cast<char>(random());
    entries.push_back({TarEntry::File, "lib/part-" + std::to_string(i), data, 0644});
  }
  entries.push_back({TarEntry::Hardlink, "lib/again", "lib/part-0"});
  entries.push_back({TarEntry::Symlink, "current", "lib"});
  entries.push_back({TarEntry::File, "share/doc/" + version + ".txt", "notes of " + version, 0644});
  return updater::testing::make_tar_gz(entries);
}

// The child's side: the program's install of the pending update.
[[noreturn]] void install_as_the_program(const std::vector<uint8_t>& archive, const fs::path& app) {
  auto t = tovrel_test::make_program_app(tovrel_test::AppOptions::without_schedule());
  {
    auto& updates = t.app.state<tovrel::Updates>();
    std::lock_guard lock(updates.mutex);
    updates.inner.pending = tovrel::PendingUpdate{nullptr, "0.1.5", archive};
  }
  auto outcome = tovrel::install_pending_update(
      t.app, tovrel::InstallMode::Requested,
      [&](shell::AppHandle&, tovrel::PendingUpdate& update) -> std::optional<std::string> {
        auto done = updater::install::replace_tree(update.archive, app, "tovrel");
        if (!done) return done.error().message;
        return std::nullopt;
      });
  ::_exit(outcome.kind == tovrel::InstallOutcome::Kind::Restarting ? 0 : 3);
}

// One system call as the tracer sees it.
struct Call {
  bool entry = false;
  uint64_t nr = 0;  // on exits: the entry's number
  uint64_t args[6] = {};
  int64_t result = 0;  // exits only
};

// Reads a NUL-terminated string from the stopped child.
std::string child_string(pid_t pid, uint64_t address) {
  std::string out;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[256];
  for (off_t at = static_cast<off_t>(address); out.size() < 4096; at += sizeof buf) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    size_t len = ::strnlen(buf, static_cast<size_t>(n));
    out.append(buf, len);
    if (len < static_cast<size_t>(n)) break;
  }
  ::close(fd);
  return out;
}

bool is_mkdir(uint64_t nr) {
#ifdef SYS_mkdir
  if (nr == SYS_mkdir) return true;
#endif
  return nr == SYS_mkdirat;
}
// The path argument of mkdir / mkdirat.
uint64_t mkdir_path_arg(const Call& c) {
#ifdef SYS_mkdir
  if (c.nr == SYS_mkdir) return c.args[0];
#endif
  return c.args[1];
}

bool is_unlink(uint64_t nr) {
#ifdef SYS_unlink
  if (nr == SYS_unlink || nr == SYS_rmdir) return true;
#endif
  return nr == SYS_unlinkat;
}

// Says, for each system call of the child, whether to kill it now.
using KillWhen = std::function<bool(pid_t, const Call&)>;

struct Traced {
  bool killed = false;       // at the chosen call
  bool exited = false;       // it ran to its end instead
  int exit_status = -1;
  int pwrites = 0;           // file writes it made
};

constexpr int kCannotTrace = 90;

// Runs the install in a traced child and kills it when `when` says so.
Traced run_traced(const std::vector<uint8_t>& archive, const fs::path& app, const KillWhen& when) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kCannotTrace);
    ::raise(SIGSTOP);
    install_as_the_program(archive, app);
  }
  Traced out;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  ::waitpid(pid, &status, 0);  // the child's own stop
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  uint64_t last_nr = 0;
  int signal_to_pass = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the traced install did not end within 60 s";
      break;
    }
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal_to_pass)));
    signal_to_pass = 0;
    if (::waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      out.exited = true;
      out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal_to_pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    Call call;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      call.entry = true;
      call.nr = last_nr = info.entry.nr;
      for (int i = 0; i < 6; ++i) call.args[i] = info.entry.args[i];
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      call.nr = last_nr;
      call.result = info.exit.rval;
      if (call.nr == SYS_pwrite64 && call.result > 0) ++out.pwrites;
    } else {
      continue;
    }
    if (when && when(pid, call)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      out.killed = true;
      break;
    }
  }
  return out;
}

// The install in an untraced child, killed after `after` (or left to end).
bool run_killed_after(const std::vector<uint8_t>& archive, const fs::path& app, std::chrono::microseconds after) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) install_as_the_program(archive, app);
  // Its descriptor becomes readable when it ends: wait for that or the time.
  int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) {
    pollfd p{ended, POLLIN, 0};
    const int ms = static_cast<int>(after.count() / 1000);
    const auto rest = after - std::chrono::milliseconds(ms);
    if (::poll(&p, 1, ms) == 0) std::this_thread::sleep_for(rest);
    ::close(ended);
  } else {
    std::this_thread::sleep_for(after);
  }
  int status = 0;
  bool killed = ::waitpid(pid, &status, WNOHANG) == 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return killed;
}

class InstallKill : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<tovrel_test::ScopedHome>();
    old_archive_ = release("0.1.4", 14);
    new_archive_ = release("0.1.5", 15);
    fs::create_directories(app());
    install_old();
    old_tree_ = snapshot(app());
    auto made_new = updater::install::replace_tree(new_archive_, app(), "tovrel");
    ASSERT_TRUE(made_new.ok()) << made_new.error().message;
    new_tree_ = snapshot(app());
    ASSERT_NE(old_tree_, new_tree_);
    install_old();
  }

  fs::path folder() const { return home_->root() / "opt"; }
  fs::path app() const { return folder() / "app"; }
  fs::path marker() const {
    return home_->root() / "data" / tovrel::settings::kBundleId / "restarted-for-update";
  }

  void install_old() {
    auto done = updater::install::replace_tree(old_archive_, app(), "tovrel");
    ASSERT_TRUE(done.ok()) << done.error().message;
  }

  std::vector<fs::path> staging_folders() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(folder()))
      if (e.path().filename().string().starts_with(".app.update-")) out.push_back(e.path());
    return out;
  }

  // What the next start finds: "0.1.4" or "0.1.5" when the folder holds
  // that version whole (and its program says so), else a description.
  std::string installed_version() {
    Tree now = snapshot(app());
    std::string version = now == old_tree_ ? "0.1.4" : now == new_tree_ ? "0.1.5" : "";
    if (version.empty()) {
      std::string seen;
      for (const auto& [name, what] : now) seen += "\n  " + name + ": " + what.substr(0, 40);
      return "neither version:" + seen;
    }
    std::string said;
    if (updater::testing::run({(app() / "tovrel").string()}, &said) != 0) return "the program did not run";
    if (said != version + "\n") return "the program says " + said;
    return version;
  }

  // The next start's marker step, as setup runs it. True when it brought
  // the window forward; the marker is gone afterwards either way.
  bool next_start_handles_marker() {
    auto t = tovrel_test::make_program_app(tovrel_test::AppOptions::without_schedule());
    auto main = t.make_window("main");
    std::vector<std::string> fronts;
    t.backend->on_main([&] {
      tovrel::handle_restart_marker(t.app, app() / "tovrel", [&](fs::path b) { fronts.push_back(b); });
    });
    t.backend->drain();
    EXPECT_FALSE(fs::exists(marker())) << "the marker was not removed";
    EXPECT_TRUE(fronts.empty()) << "no bundle to reopen here";
    return main->calls() == std::vector<std::string>{"unminimize", "show", "focus"};
  }

  // The install after a kill: it succeeds, clears what the killed one left
  // beside the program and leaves no staging folder of its own, and the tree
  // is the new one.
  void next_install_succeeds() {
    auto done = updater::install::replace_tree(new_archive_, app(), "tovrel");
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(snapshot(app()), new_tree_);
    EXPECT_TRUE(staging_folders().empty());
  }

  std::unique_ptr<tovrel_test::ScopedHome> home_;
  std::vector<uint8_t> old_archive_, new_archive_;
  Tree old_tree_, new_tree_;
};

TEST_F(InstallKill, AtEachStageTheNextStartFindsAWholeVersion) {
  // A full traced run: the install's file writes, and that it ends well.
  Traced whole = run_traced(new_archive_, app(), {});
  ASSERT_TRUE(whole.exited);
  ASSERT_NE(whole.exit_status, kCannotTrace) << "this system does not let a process be traced (ptrace)";
  ASSERT_EQ(whole.exit_status, 0);
  ASSERT_EQ(snapshot(app()), new_tree_);
  ASSERT_GT(whole.pwrites, 10);
  const int writes = whole.pwrites;
  install_old();

  // The stages, each as the first system call that shows it.
  struct Stage {
    const char* name;
    std::function<KillWhen()> when;  // a fresh tracker per run
    const char* version;             // what the next start finds
    bool staging_left;               // a staging folder stays behind
    std::chrono::seconds marker_age = 0s;
  };
  // The staging folder's mkdir: at its entry, or once it returned.
  auto making_staging = [](bool at_entry) {
    return [at_entry]() -> KillWhen {
      auto entered = std::make_shared<bool>(false);
      return [at_entry, entered](pid_t pid, const Call& c) {
        if (!is_mkdir(c.nr)) return false;
        if (c.entry) {
          *entered = child_string(pid, mkdir_path_arg(c)).find("/.app.update-") != std::string::npos;
          return *entered && at_entry;
        }
        return *entered && c.result == 0;
      };
    };
  };
  auto nth_write = [](int n) {
    return [n]() -> KillWhen {
      auto seen = std::make_shared<int>(0);
      return [n, seen](pid_t, const Call& c) { return !c.entry && c.nr == SYS_pwrite64 && ++*seen == n; };
    };
  };
  auto at_swap = [](bool after) {
    return [after]() -> KillWhen {
      return [after](pid_t, const Call& c) { return c.nr == SYS_renameat2 && c.entry != after; };
    };
  };
  auto removing_old_tree = []() -> KillWhen {
    auto swapped = std::make_shared<bool>(false);
    return [swapped](pid_t, const Call& c) {
      if (c.nr == SYS_renameat2 && !c.entry && c.result == 0) *swapped = true;
      return *swapped && !c.entry && is_unlink(c.nr);
    };
  };
  auto writing_the_log = []() -> KillWhen {
    return [](pid_t pid, const Call& c) {
      return c.entry && c.nr == SYS_openat && child_string(pid, c.args[1]).ends_with("/updates.log");
    };
  };
  const Stage stages[] = {
      {"after the marker, before the staging folder", making_staging(true), "0.1.4", false},
      {"after the marker, started again after 120 s", making_staging(true), "0.1.4", false, 120s},
      {"staging folder made", making_staging(false), "0.1.4", true},
      {"first file write", nth_write(1), "0.1.4", true},
      {"halfway through extraction", nth_write(writes / 2), "0.1.4", true},
      {"last file write", nth_write(writes), "0.1.4", true},
      {"unpacked and synced, before the swap", at_swap(false), "0.1.4", true},
      {"between the renames: swapped, old tree not yet removed", at_swap(true), "0.1.5", true},
      {"while the old tree is removed", removing_old_tree, "0.1.5", true},
      {"installed, before the log line", writing_the_log, "0.1.5", false},
  };
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.name);
    std::error_code ec;
    fs::remove(marker(), ec);
    Traced run = run_traced(new_archive_, app(), s.when());
    ASSERT_TRUE(run.killed) << "the stage never came (the install " << (run.exited ? "ended" : "stopped") << ")";
    EXPECT_EQ(installed_version(), s.version);
    EXPECT_EQ(!staging_folders().empty(), s.staging_left);
    // The marker was written before anything was unpacked.
    ASSERT_EQ(tovrel_test::read_file(marker()), "front");
    if (s.marker_age > 0s) tovrel_test::set_mtime(marker(), std::chrono::system_clock::now() - s.marker_age);
    EXPECT_EQ(next_start_handles_marker(), s.marker_age < 120s);
    next_install_succeeds();
    install_old();
  }
}

TEST_F(InstallKill, AtRandomMomentsTheNextStartFindsAWholeVersion) {
  // How long one install takes here, untraced.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(run_killed_after(new_archive_, app(), 30s)) << "the install did not end within 30 s";
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(snapshot(app()), new_tree_);
  install_old();

  std::mt19937 random(20240501);
  std::uniform_int_distribution<int64_t> moment(0, took.count() * 12 / 10);
  std::map<std::string, int> found;
  int killed = 0;
  for (int round = 0; round < 24; ++round) {
    std::error_code ec;
    fs::remove(marker(), ec);
    const auto after = std::chrono::microseconds(moment(random));
    killed += run_killed_after(new_archive_, app(), after);
    const std::string version = installed_version();
    ++found[version];
    ASSERT_TRUE(version == "0.1.4" || version == "0.1.5") << "killed after " << after.count() << " us: " << version;
    (void)next_start_handles_marker();
    next_install_succeeds();
    install_old();
  }
  // Leftover staging folders pile up but break nothing.
  for (const auto& [version, times] : found) std::printf("found %s %d times\n", version.c_str(), times);
  std::printf("killed %d of 24 installs; %zu staging folders left behind\n", killed, staging_folders().size());
}

}  // namespace
