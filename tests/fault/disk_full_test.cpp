// The disk fills up while an update is unpacked: the installed folder lives
// on a 2 MiB tmpfs (mounted in a private mount namespace of a child process,
// so the machine never sees it) and the new release needs more. The install
// fails with the system's error text, the old version is untouched, the
// staging folder is gone with the space it took; through the program's
// install_pending_update the update log says "could not install …" and the
// restart marker is gone.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <tovrel/settings.h>

#include "support.h"
#include "tests/support.h"
#include "tree.h"
#include "updater/install.h"
#include "self_update/install.h"

namespace {

namespace fs = std::filesystem;
using updater::testing::snapshot;
using updater::testing::TarEntry;

// Runs `body` in a child process in which `dir` is a fresh tmpfs of `size`.
// The child's failures are printed as usual; its exit status says whether
// there were any (0: none, 1: some, others: the file system was not made).
int with_small_filesystem(const fs::path& dir, const char* size, const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      std::fprintf(stderr, "unshare(CLONE_NEWNS): %s\n", std::strerror(errno));
      ::_exit(90);
    }
    // Nothing mounted here reaches the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tovrel-fault", dir.c_str(), "tmpfs", 0, (std::string("size=") + size + ",mode=0755").c_str()) != 0) {
      std::fprintf(stderr, "mount: %s\n", std::strerror(errno));
      ::_exit(91);
    }
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

uint64_t free_bytes(const fs::path& dir) {
  struct statvfs st;
  return ::statvfs(dir.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_bavail) * st.f_frsize : 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The program's application is made in the child, after the fork: a process
// made by fork has none of its parent's threads.
class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    home_ = std::make_unique<tovrel_test::ScopedHome>();
    disk_ = home_->root() / "disk";
    fs::create_directories(disk_);
  }

  // The old version, small; on the small file system.
  void install_old_version() {
    fs::create_directories(app() / "lib");
    updater::testing::write_text(app() / "tovrel", "#!/bin/sh\necho 0.1.4\n");
    fs::permissions(app() / "tovrel", fs::perms(0755));
    updater::testing::write_text(app() / "lib" / "data", random_bytes(200 * 1024, 4));
    fs::create_directory_symlink("lib", app() / "current");
  }

  // A release of 3 MiB that does not compress: it cannot fit.
  static std::vector<uint8_t> too_large_release() {
    std::vector<TarEntry> entries = {{TarEntry::File, "tovrel", "#!/bin/sh\necho 0.1.5\n", 0755}};
    for (int i = 0; i < 3; ++i)
      entries.push_back({TarEntry::File, "lib/part-" + std::to_string(i), random_bytes(1024 * 1024, 10 + i), 0644});
    return updater::testing::make_tar_gz(entries);
  }

  fs::path app() const { return disk_ / "app"; }
  fs::path data_dir() const { return home_->root() / "data" / tovrel::settings::kBundleId; }
  fs::path log_file() const { return home_->root() / "state" / tovrel::settings::kBundleId / "logs" / "updates.log"; }

  std::unique_ptr<tovrel_test::ScopedHome> home_;
  fs::path disk_;
};

TEST_F(DiskFull, TheInstallFailsAndLeavesTheOldVersionWhole) {
  struct Case {
    const char* name;
    bool through_the_program;  // install_pending_update, or the facility alone
  };
  const Case cases[] = {{"the facility's replace_tree", false}, {"the program's install", true}};
  const auto archive = too_large_release();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = with_small_filesystem(disk_, "2m", [&] {
      install_old_version();
      const auto before = snapshot(app());
      const uint64_t free_before = free_bytes(disk_);
      ASSERT_LT(free_before, archive.size());

      std::string error;
      if (c.through_the_program) {
        auto t = tovrel_test::make_program_app(tovrel_test::AppOptions::without_schedule());
        auto& updates = t.app.state<tovrel::Updates>();
        {
          std::lock_guard lock(updates.mutex);
          updates.inner.pending = tovrel::PendingUpdate{nullptr, "0.1.5", archive};
        }
        auto outcome = tovrel::install_pending_update(
            t.app, tovrel::InstallMode::Requested,
            [&](shell::AppHandle&, tovrel::PendingUpdate& update) -> std::optional<std::string> {
              auto done = updater::install::replace_tree(update.archive, app(), "tovrel");
              if (!done) return done.error().message;
              return std::nullopt;
            });
        EXPECT_EQ(outcome.kind, tovrel::InstallOutcome::Kind::Failed);
        error = outcome.error;
        // One line after its timestamp ("YYYY-MM-DDTHH:MM:SSZ ").
        const std::string log = tovrel_test::read_file(log_file());
        EXPECT_EQ(log.size() > 21 ? log.substr(21) : log, "could not install 0.1.5: " + error + "\n");
        EXPECT_FALSE(fs::exists(data_dir() / "restarted-for-update"));
        EXPECT_FALSE(updates.inner.pending.has_value());
        t.backend->drain();
        EXPECT_EQ(t.backend->quit_calls, 0) << "no restart";
      } else {
        auto done = updater::install::replace_tree(archive, app(), "tovrel");
        ASSERT_FALSE(done.ok());
        error = done.error().message;
      }
      EXPECT_TRUE(error.starts_with("could not unpack the update: lib/part-")) << error;
      EXPECT_TRUE(error.ends_with(std::strerror(ENOSPC))) << error;
      EXPECT_EQ(snapshot(app()), before);
      EXPECT_EQ(names_in(disk_), std::vector<std::string>{"app"}) << "the staging folder stayed";
      EXPECT_EQ(free_bytes(disk_), free_before) << "the space was not given back";
      // And the next, smaller release still goes in.
      auto fits = updater::install::replace_tree(
          updater::testing::make_tar_gz({{TarEntry::File, "tovrel", "#!/bin/sh\necho 0.1.5\n", 0755}}), app(),
          "tovrel");
      EXPECT_TRUE(fits.ok()) << fits.error().message;
    });
    EXPECT_EQ(status, 0) << (status == 1 ? "see the failures above" : "the small file system could not be made");
  }
}

}  // namespace
