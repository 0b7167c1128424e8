#include "child.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace tovrel::test {
namespace {

using Clock = std::chrono::steady_clock;

ChildEnd ended(int status) {
  ChildEnd end;
  end.exited = WIFEXITED(status);
  if (end.exited) end.status = WEXITSTATUS(status);
  return end;
}

// Sleeps until the child ends or the deadline passes: on a pidfd when the
// kernel has them, else in short steps.
void sleep_until_ended(pid_t pid, Clock::time_point deadline) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left > 0) (void)::poll(&p, 1, static_cast<int>(left));
    ::close(fd);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

ChildEnd wait_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return ended(status);
    if (r < 0 && errno != EINTR) return {};
    if (Clock::now() >= deadline) break;
    sleep_until_ended(pid, deadline);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  end.timed_out = true;
  return end;
}

}  // namespace tovrel::test
