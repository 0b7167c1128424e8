#pragma once

#include <string_view>

namespace shell {

// With TOVREL_TRACE_STARTUP=1 in the environment, each call prints
// "startup: <stage> <ms>" to standard error: milliseconds since the kernel
// started the process (to the scheduler's tick, 10 ms at most), so that the
// stages add up to what a benchmark measures from outside. Without it a call
// costs one test of a flag read once.
void startup_stage(std::string_view stage);

// Whether tracing is on (for a caller that would build a stage's name).
bool startup_trace_enabled();

}  // namespace shell
