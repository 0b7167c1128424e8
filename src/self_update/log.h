// The update log: every line to standard error and to "updates.log", which
// drops its older half once it grows past 64 KiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace tovrel {

void log_update(shell::AppHandle& app, std::string_view message);
// The same, given the log folder and the clock (seconds since the epoch).
void log_update_to(const std::filesystem::path& log_dir, std::string_view message, int64_t now_seconds);
// "YYYY-MM-DDTHH:MM:SSZ" for seconds since 1970 (negative reads as 0).
std::string log_timestamp(int64_t seconds);
// What stays of an oversized log: after the first line feed at or past the
// midpoint; empty when the midpoint splits a character or no line feed follows.
std::string trimmed_log(const std::string& content);

}  // namespace tovrel
