// One update check (with a stand-in for the network part) and the loop that
// runs checks on the schedule.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support.h"
#include "self_update/check.h"
#include "self_update/install.h"

namespace tovrel_test {
namespace {

using namespace std::chrono_literals;
using tovrel::FetchError;
using tovrel::FetchNothing;
using tovrel::FetchResult;

// The size is the byte count divided by 1048576, with one decimal. 52428 bytes fall just below
// 0.05 and give 0.0, while 52429 give 0.1. Exact halves go to the even tenth: 262144 bytes are
// 0.25 and print as 0.2, 786432 are 0.75 and print as 0.8.
TEST(FoundMessage, SizesAtTheNearestTenth) {
  struct Case {
    size_t bytes;
    const char* size;
  };
  const Case cases[] = {
      {12345678, "11.8"}, {1572864, "1.5"}, {262144, "0.2"}, {786432, "0.8"},
      {52428, "0.0"},     {52429, "0.1"},   {0, "0.0"},      {12582912, "12.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tovrel::found_message("0.1.5", c.bytes),
              std::string("found 0.1.5, ") + c.size + " MB, checked against the key")
        << c.bytes;
  EXPECT_EQ(tovrel::found_message("0.1.5", 12582912), "found 0.1.5, 12.0 MB, checked against the key");
}

// A fetcher that gives its answers in turn and records what it saw.
struct FakeFetcher {
  std::vector<FetchResult> answers;
  // Atomic, because one test runs the fetcher on a second thread.
  std::atomic<int> calls{0};
  std::function<void()> during;  // runs inside the fetch
  // The call is counted before `during` runs. Once the answers are used up, each further call
  // reports nothing newer, so a test lists only the answers it cares about.
  FetchResult operator()(shell::AppHandle&) {
    int n = calls++;
    if (during) during();
    if (static_cast<size_t>(n) < answers.size()) return answers[n];
    return FetchNothing{};
  }
  // The function refers to this object instead of copying it, so the counts stay visible to the
  // test, and the object must outlive the check or loop that uses it.
  tovrel::Fetcher fn() {
    return [this](shell::AppHandle& app) { return (*this)(app); };
  }
};

class CheckTest : public ProgramTest {
 protected:
  tovrel::CheckResult check(FakeFetcher& fetcher) { return tovrel::check_and_download(t.app, fetcher.fn()); }
  bool checking() {
    std::lock_guard lock(updates().mutex);
    return updates().inner.checking;
  }
  std::optional<std::string> pending_version() { return tovrel::pending_update_version(updates()); }
};

TEST_F(CheckTest, PendingUpdateMakesNoRequest) {
  set_pending(fake_update("0.1.5", 100));
  FakeFetcher fetcher;
  auto result = check(fetcher);
  EXPECT_FALSE(result.stored);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(fetcher.calls, 0);
  EXPECT_EQ(pending_version(), "0.1.5");
  // A check that stops at a waiting update is silent: no error and not even an empty log.
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(CheckTest, AnotherCheckRunning) {
  {
    std::lock_guard lock(updates().mutex);
    updates().inner.checking = true;
  }
  FakeFetcher fetcher;
  auto result = check(fetcher);
  EXPECT_FALSE(result.stored);
  EXPECT_EQ(result.error, "another check is running, try again in a minute");
  EXPECT_EQ(fetcher.calls, 0);
  // The flag belongs to the other check. The one turned away must leave it set, or a third could
  // start beside the first.
  EXPECT_TRUE(checking());
  EXPECT_FALSE(pending_version());
}

// A pending update is tested before the busy flag.
TEST_F(CheckTest, PendingBeatsTheBusyFlag) {
  set_pending(fake_update("0.1.5"));
  {
    std::lock_guard lock(updates().mutex);
    updates().inner.checking = true;
  }
  FakeFetcher fetcher;
  auto result = check(fetcher);
  EXPECT_FALSE(result.stored);
  // With the tests in the other order this would hold the "another check is running" error.
  EXPECT_FALSE(result.error);
}

TEST_F(CheckTest, Outcomes) {
  struct Case {
    const char* name;
    FetchResult answer;
    bool stored;
    std::optional<std::string> error;
    std::vector<std::string> log;
  };
  // The error row expects an empty log: check_and_download hands the error back in its result, and
  // the loop is what writes "could not ask".
  const Case cases[] = {
      {"error", FetchError{"the signature does not match the key"}, false, "the signature does not match the key", {}},
      {"nothing newer", FetchNothing{}, false, std::nullopt, {}},
      {"stored", fake_update("0.1.5", 12582912), true, std::nullopt,
       {"found 0.1.5, 12.0 MB, checked against the key"}},
  };
  for (const auto& c : cases) {
    rebuild({});
    fs::remove(log_path());
    FakeFetcher fetcher;
    fetcher.answers = {c.answer};
    // The flag is set, and the lock free, while the fetch runs.
    bool flag_during = false, lock_free_during = false;
    // Both results start as false, so a fetch that never runs fails the test too. The flag is read
    // only once the lock is obtained.
    fetcher.during = [&] {
      lock_free_during = updates().mutex.try_lock();
      if (lock_free_during) {
        flag_during = updates().inner.checking;
        updates().mutex.unlock();
      }
    };
    auto result = check(fetcher);
    EXPECT_EQ(fetcher.calls, 1) << c.name;
    EXPECT_TRUE(lock_free_during) << c.name;
    EXPECT_TRUE(flag_during) << c.name;
    EXPECT_EQ(result.stored, c.stored) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    // The busy flag has to be cleared on each outcome, the error included; left set, it would turn
    // away all later checks.
    EXPECT_FALSE(checking()) << c.name;
    EXPECT_EQ(pending_version(), c.stored ? std::optional<std::string>("0.1.5") : std::nullopt) << c.name;
    EXPECT_EQ(fs::exists(log_path()) ? log_messages() : std::vector<std::string>{}, c.log) << c.name;
  }
}

TEST_F(CheckTest, StoredUpdateKeepsItsArchive) {
  FakeFetcher fetcher;
  fetcher.answers = {fake_update("0.1.5", 1234)};
  ASSERT_TRUE(check(fetcher).stored);
  std::lock_guard lock(updates().mutex);
  ASSERT_TRUE(updates().inner.pending);
  EXPECT_EQ(updates().inner.pending->archive.size(), 1234u);
}

// The "found" line is written after the lock is released: with the log
// stuck on a pipe nobody reads yet, the lock must be free.
TEST_F(CheckTest, FoundLineIsWrittenOutsideTheLock) {
  fs::create_directories(log_path().parent_path());
  // Opening a pipe for writing blocks until someone opens it for reading, which holds the check
  // exactly at its log line. The folder is made first because mkfifo does not create parents.
  ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
  FakeFetcher fetcher;
  fetcher.answers = {fake_update("0.1.5", 786432)};
  std::atomic<bool> done{false};
  tovrel::CheckResult result;
  std::thread checker([&] {
    result = check(fetcher);
    done = true;
  });
  // Wait (bounded) until the update is stored, taking the lock only briefly.
  bool stored = false, lock_seen_free = false;
  // At most 5000 rounds with a 1 ms pause, so a check that never stores fails after some seconds
  // and does not hang the test.
  for (int i = 0; i < 5000 && !stored; ++i) {
    if (updates().mutex.try_lock()) {
      lock_seen_free = true;
      stored = updates().inner.pending.has_value();
      updates().mutex.unlock();
    }
    if (!stored) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(stored);
  EXPECT_TRUE(lock_seen_free);
  // This shows that the check was still held at the log when the lock was seen free; otherwise the
  // lock might simply have been free because the check was over.
  EXPECT_FALSE(done);
  // Read the pipe, which lets the line through.
  int fd = ::open(log_path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string got;
  // Up to 500 polls of 10 ms each, ended early by the line's newline. A read may give 0 or -1
  // while no writer has the pipe open or no data is there, so only positive counts are appended.
  for (int i = 0; i < 500 && got.find('\n') == std::string::npos; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buf[256];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
  }
  // `result` is a plain object written by the other thread and may be read only after the join.
  checker.join();
  ::close(fd);
  EXPECT_TRUE(result.stored);
  ASSERT_GT(got.size(), 21u);
  // The first 20 characters are the timestamp, which varies, so the comparison starts at the space
  // behind it.
  EXPECT_EQ(got.substr(20), " found 0.1.5, 0.8 MB, checked against the key\n");
}

// ---- the loop ----

struct StopLoop {};

// Records the loop's sleeps; stops it after `limit` of them.
struct FakeSleeper {
  explicit FakeSleeper(size_t limit) : limit(limit) {}
  size_t limit;
  std::vector<std::chrono::seconds> slept;
  std::function<void(size_t)> after;  // runs after each recorded sleep
  // The exception is the test's way out of the loop. The sleep is recorded first, then `after`
  // runs, then the limit is tested, so the last sleep is in the record but no check follows it.
  tovrel::Sleeper fn() {
    return [this](std::chrono::seconds d) {
      slept.push_back(d);
      if (after) after(slept.size());
      if (slept.size() >= limit) throw StopLoop{};
    };
  }
};

class LoopTest : public ProgramTest {
 protected:
  // The loop must let an exception from the sleeper pass; catching it would keep the test running
  // for good. The default schedule supplies the intervals the tests expect.
  void run_loop(FakeSleeper& sleeper, FakeFetcher& fetcher) {
    EXPECT_THROW(tovrel::update_loop(t.app, tovrel::UpdateSchedule{}, sleeper.fn(), fetcher.fn()), StopLoop);
  }
};

TEST_F(LoopTest, Schedule) {
  struct Case {
    const char* name;
    std::vector<FetchResult> answers;
    size_t sleeps;
    std::vector<std::chrono::seconds> slept;
    std::vector<std::string> log;
  };
  // The loop sleeps 15 s first, then 14400 s after a check without error and 1800 s after a failed
  // one. In the last row the timeout gives 1800 s, the empty answer goes back to 14400 s, and the
  // second error gives 1800 s again, so one failure does not shorten the later waits.
  const Case cases[] = {
      {"first sleep only", {}, 1, {15s}, {}},
      {"nothing newer", {FetchNothing{}}, 2, {15s, 14400s}, {}},
      {"error", {FetchError{"timed out"}}, 2, {15s, 1800s}, {"could not ask: timed out"}},
      {"error then nothing",
       {FetchError{"timed out"}, FetchNothing{}, FetchError{"HTTP 500"}},
       4,
       {15s, 1800s, 14400s, 1800s},
       {"could not ask: timed out", "could not ask: HTTP 500"}},
  };
  for (const auto& c : cases) {
    rebuild({});
    fs::remove(log_path());
    FakeFetcher fetcher;
    fetcher.answers = c.answers;
    FakeSleeper sleeper(c.sleeps);
    run_loop(sleeper, fetcher);
    EXPECT_EQ(sleeper.slept, c.slept) << c.name;
    // The loop sleeps before each check and the last sleep ends it, so there is one check fewer
    // than sleeps.
    EXPECT_EQ(fetcher.calls, static_cast<int>(c.sleeps) - 1) << c.name;
    EXPECT_EQ(fs::exists(log_path()) ? log_messages() : std::vector<std::string>{}, c.log) << c.name;
  }
}

TEST_F(LoopTest, NoCheckBeforeTheFirstSleep) {
  FakeFetcher fetcher;
  FakeSleeper sleeper(1);
  sleeper.after = [&](size_t) { EXPECT_EQ(fetcher.calls, 0); };
  run_loop(sleeper, fetcher);
}

TEST_F(LoopTest, AnotherCheckRunningIsLoggedAndRetried) {
  {
    std::lock_guard lock(updates().mutex);
    updates().inner.checking = true;
  }
  FakeFetcher fetcher;
  FakeSleeper sleeper(2);
  run_loop(sleeper, fetcher);
  // Being turned away by another check counts as a failure, hence the shorter wait.
  EXPECT_EQ(sleeper.slept, (std::vector<std::chrono::seconds>{15s, 1800s}));
  EXPECT_EQ(log_messages(), std::vector<std::string>{"could not ask: another check is running, try again in a minute"});
  EXPECT_EQ(fetcher.calls, 0);
}

// Outside the install window the update waits, and later checks are no-ops.
TEST_F(LoopTest, StoredOutsideTheInstallWindowStaysPending) {
  // At 120 s the window is already closed, while the next test installs at 100 s.
  for (auto age : {120s, 3600s}) {
    rebuild(AppOptions::menu().started_ago(age));
    fs::remove(log_path());
    auto main = main_window();
    // The page answers in JSON, so the quotes belong to the text. It reports idle, which leaves
    // the age as the only thing that holds the install back.
    main->script_answer = [](const std::string&) { return std::optional<std::string>("\"idle\""); };
    FakeFetcher fetcher;
    fetcher.answers = {fake_update("0.1.5", 1572864)};
    // Three sleeps allow two checks: the first stores the update, the second finds it waiting and
    // makes no request, so the fetch count stays at one.
    FakeSleeper sleeper(3);
    run_loop(sleeper, fetcher);
    EXPECT_EQ(sleeper.slept, (std::vector<std::chrono::seconds>{15s, 14400s, 14400s})) << age.count();
    EXPECT_EQ(fetcher.calls, 1);
    EXPECT_TRUE(has_pending());
    EXPECT_EQ(log_messages(), std::vector<std::string>{"found 0.1.5, 1.5 MB, checked against the key"});
    t.backend->drain();
    // Outside the window the page is not even asked whether it is busy.
    EXPECT_TRUE(main->calls().empty());
    EXPECT_FALSE(fs::exists(marker_path()));
    // The item names the waiting update.
    auto app_menu = t.app.menu()->get("app_menu");
    for (auto& e : app_menu->items())
      if (e->id() == "update") {
        EXPECT_EQ(e->title(), "Restart to Update (0.1.5)");
        EXPECT_TRUE(e->enabled());
      }
  }
}

// Inside the window it installs at once, after asking the page. The record
// of this fake update has no facility behind it, so the install fails: the
// failure is logged, the update dropped and the item retitled.
TEST_F(LoopTest, StoredInsideTheInstallWindowInstalls) {
  rebuild(AppOptions::menu().started_ago(100s));
  auto main = main_window();
  main->script_answer = [](const std::string&) { return std::optional<std::string>("\"idle\""); };
  main->focused = false;
  FakeFetcher fetcher;
  fetcher.answers = {fake_update("0.1.5", 262144)};
  FakeSleeper sleeper(2);
  run_loop(sleeper, fetcher);
  // The wait is the normal one, because the check itself succeeded; a failed install does not
  // bring the next check forward.
  EXPECT_EQ(sleeper.slept, (std::vector<std::chrono::seconds>{15s, 14400s}));
  EXPECT_FALSE(has_pending());
  auto log = log_messages();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "found 0.1.5, 0.2 MB, checked against the key");
  // rfind from position 0 tests for the prefix alone; the reason after it is left open.
  EXPECT_EQ(log[1].rfind("could not install 0.1.5: ", 0), 0u) << log[1];
  t.backend->drain();
  auto calls = main->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "eval_with_result " + std::string(tovrel::BusyProbeScript));
  EXPECT_EQ(calls[1], "is_focused");
  EXPECT_FALSE(fs::exists(marker_path()));
  for (auto& e : t.app.menu()->get("app_menu")->items())
    if (e->id() == "update") {
      EXPECT_EQ(e->title(), "Check for Updates\u2026");
    }
}

TEST_F(LoopTest, BusyPageInsideTheWindowKeepsTheUpdate) {
  // No start instant is given, so the state is only moments old and inside the window. The busy
  // answer alone keeps the update.
  rebuild(AppOptions());
  auto main = main_window();
  main->script_answer = [](const std::string&) { return std::optional<std::string>("\"busy\""); };
  FakeFetcher fetcher;
  fetcher.answers = {fake_update("0.1.5")};
  FakeSleeper sleeper(2);
  run_loop(sleeper, fetcher);
  EXPECT_EQ(sleeper.slept, (std::vector<std::chrono::seconds>{15s, 14400s}));
  EXPECT_TRUE(has_pending());
  // The single line is the one for the found update: putting off the install is not logged.
  EXPECT_EQ(log_messages().size(), 1u);
}

}  // namespace
}  // namespace tovrel_test
