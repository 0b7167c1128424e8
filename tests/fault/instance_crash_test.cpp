// The single-instance socket across real processes: a primary killed with
// SIGKILL leaves its socket file behind and the next start becomes primary
// all the same; processes started at one instant make exactly one primary,
// and every other one hands over. (Within one process, with threads and a
// socket file made by hand, platform/plugins/tests/instance_socket_test.cpp
// covers the same rules.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "plugins/instance_socket.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plugins::instance::claim;
using plugins::instance::HandedOver;
using plugins::instance::Launch;
using plugins::instance::Listener;

using tovrel::test::TempDir;

struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Launch> launches;
  Listener::OnLaunch callback() {
    return [this](Launch launch) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(launch));
      changed.notify_all();
    };
  }
  bool wait_for(size_t n, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return launches.size() >= n; });
  }
};

// Waits for a child; its exit status, or -1 after 20 s (it is then killed).
int wait_child(pid_t pid) { return tovrel::test::exit_status(tovrel::test::wait_child(pid, 20s)); }

// Exit statuses of the children below.
constexpr int kPrimary = 10, kHandedOver = 11, kNotAcknowledged = 12, kError = 13;

// A start in a child process: claims, and says what it became. A primary
// stays until it has received `stay_for` launches (or 15 s pass).
[[noreturn]] void start(const fs::path& dir, const std::string& arg, size_t stay_for, int ready_fd = -1) {
  Inbox inbox;
  auto got = claim(dir, {{"/usr/bin/tovrel", arg}, "/"}, inbox.callback());
  if (!got) ::_exit(kError);
  if (auto* handed = std::get_if<HandedOver>(&got.value())) ::_exit(handed->acknowledged ? kHandedOver : kNotAcknowledged);
  if (ready_fd >= 0 && ::write(ready_fd, "p", 1) != 1) ::_exit(kError);
  inbox.wait_for(stay_for, 15s);
  ::_exit(kPrimary);
}

TEST(InstanceCrash, AfterTheKilledPrimaryTheNextStartIsPrimary) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  std::fflush(nullptr);
  pid_t primary = ::fork();
  if (primary == 0) start(dir.path(), "first", 1000, ready[1]);
  ::close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char c = 0;
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the first start did not become primary";
  ::close(ready[0]);

  ::kill(primary, SIGKILL);
  ::waitpid(primary, nullptr, 0);
  // What the crash leaves: the socket file, nobody behind it.
  ASSERT_TRUE(fs::exists(dir.path() / plugins::instance::kSocketName));

  Inbox inbox;
  auto next = claim(dir.path(), {{"/usr/bin/tovrel", "after the crash"}, "/"}, inbox.callback());
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(next.value())) << "the next start handed over";

  // And it serves: a later start hands over to it.
  std::fflush(nullptr);
  pid_t later = ::fork();
  if (later == 0) start(dir.path(), "later", 0);
  EXPECT_EQ(wait_child(later), kHandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"/usr/bin/tovrel", "later"}));
}

TEST(InstanceCrash, ProcessesStartedAtOnceMakeOnePrimary) {
  constexpr int kStarts = 6;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int i = 0; i < kStarts; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        char c;
        // All start when the pipe closes.
        if (::read(go[0], &c, 1) != 0) ::_exit(kError);
        start(dir.path(), std::to_string(i), kStarts - 1);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::vector<int> became;
    for (pid_t pid : children) became.push_back(wait_child(pid));
    EXPECT_EQ(std::count(became.begin(), became.end(), kPrimary), 1);
    EXPECT_EQ(std::count(became.begin(), became.end(), kHandedOver), kStarts - 1);
  }
}

}  // namespace
