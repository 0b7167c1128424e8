// Waiting for a child process with a bound, so that a hung child fails its
// test instead of hanging the run.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace tovrel::test {

struct ChildEnd {
  bool exited = false;     // it ended by _exit/exit (else a signal, or the time ran out)
  int status = -1;         // its exit status when it exited
  bool timed_out = false;  // the limit passed: it was killed with SIGKILL
};

// Waits for the child `pid` to end, at most `limit`; then kills it. Either
// way it is reaped.
ChildEnd wait_child(pid_t pid, std::chrono::milliseconds limit);

// The child's exit status, or -1 when it did not exit by itself in time.
inline int exit_status(const ChildEnd& end) { return end.exited ? end.status : -1; }

}  // namespace tovrel::test
