#include "shell/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace shell {

namespace {

double boot_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The process's start on the same clock: field 22 of /proc/self/stat, in
// ticks since boot. The command name (field 2) may hold spaces, so the
// fields are counted from its closing parenthesis.
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return boot_ms();
  const char* p = text.c_str() + close + 2;  // field 3
  for (int field = 3; field < 22 && *p; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return boot_ms();
    ++p;
  }
  long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? std::strtod(p, nullptr) * 1e3 / static_cast<double>(ticks) : boot_ms();
}

struct Trace {
  bool on = false;
  double origin = 0;
  Trace() {
    const char* v = std::getenv("TOVREL_TRACE_STARTUP");
    on = v && std::strcmp(v, "1") == 0;
    if (on) origin = process_start_ms();
  }
};

Trace& trace() {
  static Trace t;
  return t;
}

}  // namespace

bool startup_trace_enabled() { return trace().on; }

void startup_stage(std::string_view stage) {
  Trace& t = trace();
  if (!t.on) return;
  std::fprintf(stderr, "startup: %.*s %.1f\n", static_cast<int>(stage.size()), stage.data(), boot_ms() - t.origin);
  std::fflush(stderr);
}

}  // namespace shell
