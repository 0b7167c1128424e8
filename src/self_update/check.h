// Finding, downloading and keeping a newer release.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "shell/app.h"
#include "self_update/state.h"

namespace tovrel {

// Nothing (no newer release), a verified download, or an error text.
struct FetchNothing {};
struct FetchError {
  std::string message;
};
using FetchResult = std::variant<FetchNothing, PendingUpdate, FetchError>;
using Fetcher = std::function<FetchResult(shell::AppHandle&)>;

// The network part of a check, through the update facility.
FetchResult fetch_update(shell::AppHandle& app);

// true: a new update is pending; false: nothing new; or the error text.
struct CheckResult {
  bool stored = false;
  std::optional<std::string> error;
};
CheckResult check_and_download(shell::AppHandle& app, const Fetcher& fetch = fetch_update);

// "found {}, {:.1} MB, checked against the key"
std::string found_message(const std::string& version, size_t archive_bytes);

using Sleeper = std::function<void(std::chrono::seconds)>;
// The body of "tovrel-updates": never returns (unless `sleep` throws, in tests).
void update_loop(shell::AppHandle app, UpdateSchedule schedule, const Sleeper& sleep = {},
                 const Fetcher& fetch = fetch_update);

}  // namespace tovrel
