#include "plugins/instance_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

#include "support/child.h"
#include "support/temp_dir.h"

namespace plugins::instance {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- the frame ----

std::string body_of(const std::string& frame) { return frame.substr(8); }

TEST(InstanceFrame, RoundTrips) {
  std::string odd("a\0b\xff\xfe", 5);  // NUL and bytes that are not UTF-8
  std::vector<Launch> cases = {
      {{}, ""},
      {{"/usr/bin/tovrel"}, "/home/someone"},
      {{"/usr/bin/tovrel", "tovrel://open/projects/42?tab=notes#top", "", odd}, "/"},
  };
  for (const auto& launch : cases) {
    auto frame = encode_frame(launch);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->substr(0, 4), "TVI1");
    uint32_t size = static_cast<unsigned char>((*frame)[4]) << 24 | static_cast<unsigned char>((*frame)[5]) << 16 |
                    static_cast<unsigned char>((*frame)[6]) << 8 | static_cast<unsigned char>((*frame)[7]);
    EXPECT_EQ(size, frame->size() - 8);
    auto back = decode_body(body_of(*frame));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, launch);
  }
}

TEST(InstanceFrame, SizeLimit) {
  // Body: count (4), one argument (4 + n), the cwd's length (4).
  Launch at_limit{{std::string(kMaxBody - 12, 'x')}, ""};
  EXPECT_TRUE(encode_frame(at_limit));
  Launch over{{std::string(kMaxBody - 11, 'x')}, ""};
  EXPECT_FALSE(encode_frame(over));
}

std::string u32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST(InstanceFrame, MalformedBodiesAreRefused) {
  struct Case {
    const char* what;
    std::string body;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"count only", u32(0)},
      {"short count", std::string("\0\0", 2)},
      {"argument longer than the body", u32(1) + u32(50) + "abc" + u32(0)},
      {"count larger than the body can hold", u32(0xFFFFFFFF) + u32(0)},
      {"length at the 32-bit limit", u32(1) + u32(0xFFFFFFFF) + u32(0)},
      {"missing cwd", u32(1) + u32(1) + "a"},
      {"trailing byte", u32(0) + u32(1) + "/" + "!"},
      {"cwd longer than the rest", u32(0) + u32(2) + "/"},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_body(c.body)) << c.what;
  EXPECT_TRUE(decode_body(u32(0) + u32(1) + "/"));
}

TEST(InstanceFrame, SplitsCmdline) {
  struct Case {
    std::string raw;
    std::vector<std::string> args;
  };
  std::vector<Case> cases = {
      {"", {}},
      {std::string("a\0", 2), {"a"}},
      {std::string("a\0b\0", 4), {"a", "b"}},
      {std::string("a\0\0b\0", 5), {"a", "", "b"}},
      {"a", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_cmdline(c.raw), c.args);
}

TEST(InstanceFrame, CurrentLaunchIsThisProcess) {
  auto launch = current_launch();
  ASSERT_FALSE(launch.args.empty());
  EXPECT_NE(launch.args[0].find("plugins_instance_test"), std::string::npos);
  EXPECT_EQ(launch.cwd, fs::current_path().string());
}

// ---- the private folder ----

using tovrel::test::TempDir;

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(InstanceDir, MadeInTheRuntimeDirectory) {
  TempDir runtime;
  EnvVar env("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto dir = instance_dir("example.test.app");
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(dir.value(), runtime.path() / "example.test.app");
  EXPECT_EQ(mode_of(dir.value()), 0700u);
  // Again: the folder is there and ours.
  EXPECT_TRUE(instance_dir("example.test.app"));
}

TEST(InstanceDir, UnsafeFoldersAreRefused) {
  TempDir runtime;
  EnvVar env("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto dir = runtime.path() / "example.test.app";

  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_FALSE(instance_dir("example.test.app")) << "group and others may enter";
  ASSERT_EQ(::chmod(dir.c_str(), 0710), 0);
  EXPECT_FALSE(instance_dir("example.test.app")) << "group may enter";
  ASSERT_EQ(::rmdir(dir.c_str()), 0);

  auto elsewhere = runtime.path() / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir.c_str()), 0);
  EXPECT_FALSE(instance_dir("example.test.app")) << "a link";
  ASSERT_EQ(::unlink(dir.c_str()), 0);

  ASSERT_EQ(::close(::open(dir.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  EXPECT_FALSE(instance_dir("example.test.app")) << "a file";
  ASSERT_EQ(::unlink(dir.c_str()), 0);

  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(instance_dir("example.test.app")) << "another user's";
  }
}

TEST(InstanceDir, WithoutRuntimeDirectoryUsesTmpNamedByUid) {
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    EnvVar env("XDG_RUNTIME_DIR", runtime);
    std::string id = "example.test.app." + std::to_string(::getpid());
    auto dir = instance_dir(id);
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(dir.value(), fs::path("/tmp") / (id + "-" + std::to_string(::geteuid())));
    EXPECT_EQ(mode_of(dir.value()), 0700u);
    ::rmdir(dir.value().c_str());
  }
}

// ---- primary and second launches ----

// Collects the launches a primary delivers, with the threads they came on.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Launch> launches;
  std::vector<std::thread::id> threads;

  Listener::OnLaunch callback() {
    return [this](Launch launch) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(launch));
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return launches.size() >= n; });
  }
  std::vector<Launch> snapshot() {
    std::lock_guard lock(mutex);
    return launches;
  }
};

Listener::OnLaunch never_called() {
  return [](Launch) { ADD_FAILURE() << "a second launch delivered a launch"; };
}

class InstanceTest : public ::testing::Test {
 protected:
  std::unique_ptr<Listener> become_primary() {
    auto got = claim(dir_.path(), {{"/usr/bin/tovrel"}, "/"}, inbox_.callback());
    EXPECT_TRUE(got) << got.error().message;
    if (!got) return nullptr;
    auto* listener = std::get_if<std::unique_ptr<Listener>>(&got.value());
    EXPECT_TRUE(listener) << "handed over instead of becoming primary";
    return listener ? std::move(*listener) : nullptr;
  }

  // A second launch from this process; true when it was handed over and
  // acknowledged.
  bool second_launch(const Launch& launch) {
    auto got = claim(dir_.path(), launch, never_called());
    if (!got) {
      ADD_FAILURE() << got.error().message;
      return false;
    }
    auto* handed = std::get_if<HandedOver>(&got.value());
    return handed && handed->acknowledged;
  }

  fs::path socket_path() const { return dir_.path() / kSocketName; }

  int raw_connect() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  TempDir dir_;
  Inbox inbox_;
};

// Whether the primary answers the connection with its acknowledgement before
// it closes it (or the time runs out).
bool acknowledged(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char c = 0;
  return ::recv(fd, &c, 1, 0) == 1 && c == 'A';
}

TEST_F(InstanceTest, SecondLaunchHandsOverArgumentsAndCwd) {
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  Launch launch{{"/usr/bin/tovrel", "tovrel://open/projects/42?tab=notes#top"}, "/home/someone/work"};
  EXPECT_TRUE(second_launch(launch));
  ASSERT_TRUE(inbox_.wait_for(1));
  EXPECT_EQ(inbox_.snapshot(), std::vector<Launch>{launch});
  // Delivered on the listener's worker, not on the caller's thread.
  EXPECT_NE(inbox_.threads[0], std::this_thread::get_id());

  EXPECT_TRUE(second_launch({{"/usr/bin/tovrel"}, "/"}));
  ASSERT_TRUE(inbox_.wait_for(2));
  EXPECT_EQ(inbox_.snapshot()[1].args, std::vector<std::string>{"/usr/bin/tovrel"});
}

TEST_F(InstanceTest, StaleSocketOfACrashedPrimaryIsTakenOver) {
  // What a crash leaves: the socket file with nobody listening, the lock
  // free.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(socket_path()));
  ASSERT_EQ(raw_connect(), -1);

  auto primary = become_primary();
  ASSERT_TRUE(primary);
  EXPECT_TRUE(second_launch({{"/usr/bin/tovrel", "x"}, "/"}));
  EXPECT_TRUE(inbox_.wait_for(1));
}

TEST_F(InstanceTest, AfterThePrimaryEndsTheNextLaunchIsPrimary) {
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  primary->close_socket();
  EXPECT_FALSE(fs::exists(socket_path()));
  auto next = become_primary();
  EXPECT_TRUE(next);
}

TEST_F(InstanceTest, GarbageAndOversizedFramesAreDropped) {
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  auto good = *encode_frame({{"/p", "x"}, "/"});
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"not a frame", "GET / HTTP/1.1\r\n\r\n"},
      // Well formed but one byte over the limit.
      {"oversized", "TVI1" + u32(kMaxBody + 1) + u32(1) + u32(kMaxBody + 1 - 12) +
                        std::string(kMaxBody + 1 - 12, 'x') + u32(0)},
      {"largest length field", "TVI1" + u32(0xFFFFFFFF)},
      {"body that does not decode", "TVI1" + u32(8) + u32(5) + u32(0)},
      {"cut short", good.substr(0, good.size() - 3)},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    int fd = raw_connect();
    ASSERT_GE(fd, 0) << c.what;
    // The primary may stop reading early; what it does not read is lost.
    for (std::size_t sent = 0; sent < c.bytes.size();) {
      ssize_t n = ::send(fd, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    EXPECT_FALSE(acknowledged(fd)) << c.what;
    ::close(fd);
  }
  // The primary still serves, and only the good launch reached it.
  EXPECT_TRUE(second_launch({{"/p", "after"}, "/"}));
  ASSERT_TRUE(inbox_.wait_for(1));
  EXPECT_EQ(inbox_.snapshot(), (std::vector<Launch>{{{"/p", "after"}, "/"}}));
}

TEST_F(InstanceTest, AStalledPeerDoesNotBlockTheNext) {
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  int stalled = raw_connect();
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(::send(stalled, "TVI", 3, MSG_NOSIGNAL), 3);
  // The stalled connection stays open; the primary gives up on it.
  EXPECT_TRUE(second_launch({{"/p", "next"}, "/"}));
  EXPECT_TRUE(inbox_.wait_for(1));
  ::close(stalled);
}

// Runs `body` in a child process as the user nobody; its exit status.
int as_nobody(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  return tovrel::test::exit_status(tovrel::test::wait_child(pid, 15s));
}

TEST_F(InstanceTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  const std::string frame = *encode_frame({{"/p", "tovrel://open/evil"}, "/"});
  const std::string path = socket_path().string();
  // 0: connect refused; 1: connected, no answer; 2: acknowledged.
  auto attempt = [&]() -> int {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    return acknowledged(fd) ? 2 : 1;
  };

  // The private folder keeps the other user out...
  EXPECT_EQ(as_nobody(attempt), 0);

  // ...and with the folder and socket opened to everyone, the peer check
  // still closes the connection unread.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  EXPECT_EQ(as_nobody(attempt), 1);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);

  // Connections are served in order: once ours arrives, the other user's
  // has been dealt with, without a launch.
  EXPECT_TRUE(second_launch({{"/p", "ours"}, "/"}));
  ASSERT_TRUE(inbox_.wait_for(1));
  EXPECT_EQ(inbox_.snapshot(), (std::vector<Launch>{{{"/p", "ours"}, "/"}}));
}

TEST_F(InstanceTest, SimultaneousStartsMakeExactlyOnePrimary) {
  constexpr int kStarts = 8;
  std::latch go(kStarts);
  std::vector<std::unique_ptr<Listener>> primaries(kStarts);
  std::vector<int> acknowledged_launches(kStarts, 0);
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.emplace_back([&, i] {
      go.arrive_and_wait();
      auto got = claim(dir_.path(), {{"/p", std::to_string(i)}, "/"}, inbox_.callback());
      ASSERT_TRUE(got) << got.error().message;
      if (auto* l = std::get_if<std::unique_ptr<Listener>>(&got.value()))
        primaries[i] = std::move(*l);
      else
        acknowledged_launches[i] = std::get<HandedOver>(got.value()).acknowledged;
    });
  }
  for (auto& t : starts) t.join();
  int primary_count = 0, handed = 0;
  for (int i = 0; i < kStarts; ++i) {
    primary_count += primaries[i] != nullptr;
    handed += acknowledged_launches[i];
  }
  EXPECT_EQ(primary_count, 1);
  EXPECT_EQ(handed, kStarts - 1);
  EXPECT_TRUE(inbox_.wait_for(kStarts - 1));
  EXPECT_EQ(inbox_.snapshot().size(), static_cast<std::size_t>(kStarts - 1));
}

}  // namespace
}  // namespace plugins::instance
