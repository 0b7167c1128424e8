// Fetching over HTTPS with libcurl. Every security decision of the network
// side sits here: https only, also after redirects; certificates and host
// names checked; a bounded number of redirects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/result.h"

namespace updater::transport {

inline constexpr long kMaxRedirects = 5;

// What is fetched; it words the error texts.
enum class Purpose { Manifest, Archive };

struct Options {
  Purpose purpose = Purpose::Manifest;
  // The whole transfer, from connecting until the last byte; zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Stop with an error once the body grows past this.
  std::optional<size_t> max_bytes;
  // Trust only these certificate authorities instead of the system's store.
  std::optional<std::string> ca_file;
  std::string user_agent;
  std::string accept;
  // After each chunk of the body: its length and the announced total, if any.
  std::function<void(size_t, std::optional<uint64_t>)> on_chunk;
};

// True for an absolute https URL with a host.
bool is_https_url(std::string_view url);

// The body of a successful (2xx) answer, or an error text.
Result<std::vector<uint8_t>> fetch(const std::string& url, const Options& options);

// "20 s", "0.25 s".
std::string format_duration(std::chrono::milliseconds d);

}  // namespace updater::transport
