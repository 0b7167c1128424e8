// Throughput of the URL parser over a list of URLs: the counterpart of
// bench_url.mjs, which does the same with node's built-in URL.
//
//   bench_url LIST.json [SECONDS]
//
// LIST.json is an array of [input, base or null] (bench_url.py writes it).
// Every URL of the list is parsed, against its base when it has one, round
// after round until SECONDS (default 1.5) have passed after one warm-up
// round. Prints one JSON line: the list's length, rounds, seconds, how many
// parsed, the bytes of their serializations and nanoseconds per URL.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

struct Entry {
  std::string input;
  std::optional<std::string> base;
};

struct Round {
  size_t parsed = 0;
  size_t href_bytes = 0;
};

Round parse_all(const std::vector<Entry>& list) {
  Round r;
  for (const Entry& e : list) {
    auto u = e.base ? url::Url::parse(e.input, std::string_view(*e.base)) : url::Url::parse(e.input);
    if (u) {
      ++r.parsed;
      r.href_bytes += u->href().size();
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s LIST.json [SECONDS]\n", argv[0]);
    return 2;
  }
  const double budget = argc == 3 ? std::atof(argv[2]) : 1.5;
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "bench_url: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<Entry> list;
  try {
    auto json = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
    for (const auto& item : json) {
      Entry e{item.at(0).get<std::string>(), std::nullopt};
      if (!item.at(1).is_null()) e.base = item.at(1).get<std::string>();
      list.push_back(std::move(e));
    }
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "bench_url: %s is not a list of [input, base]: %s\n", argv[1], error.what());
    return 1;
  }
  if (list.empty()) {
    std::fprintf(stderr, "bench_url: the list is empty\n");
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  const Round first = parse_all(list);  // warm-up
  size_t rounds = 0, sink = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    sink += parse_all(list).href_bytes;
    ++rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < budget);
  if (sink != first.href_bytes * rounds) {
    std::fprintf(stderr, "bench_url: the rounds did not agree\n");
    return 1;
  }
  std::printf(
      "{\"parser\": \"tovrel\", \"urls\": %zu, \"rounds\": %zu, \"seconds\": %.6f, \"parsed\": %zu, "
      "\"href_bytes\": %zu, \"ns_per_url\": %.2f}\n",
      list.size(), rounds, elapsed, first.parsed, first.href_bytes,
      elapsed * 1e9 / static_cast<double>(rounds * list.size()));
  return 0;
}
