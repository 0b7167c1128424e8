// The update log: the trim of an oversized log, the timestamp, and the write
// that trims.
//
// Input: log content. trimmed_log must give a tail of it that starts after
// the first line feed at or past the middle, or nothing when there is none or
// the middle falls inside a character. The first eight bytes, read as a signed count of
// seconds, must stamp the same date and time as the C library's gmtime.
// Then the content, repeated past the trim size, is written as
// "updates.log" and one line logged: a UTF-8 log is trimmed first, any other
// is left whole, and the new line is appended either way.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "self_update/log.h"
#include "value/utf8.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "update_log_fuzz: %s\n  detail: \"%.*s\"\n", what,
               static_cast<int>(std::min<size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

constexpr size_t kTrimAbove = 65536;

void check_trim(const std::string& content) {
  const std::string tail = tovrel::trimmed_log(content);
  const size_t mid = content.size() / 2;
  if (tail.size() > content.size()) fail("the trimmed log is longer", content);
  if (content.compare(content.size() - tail.size(), tail.size(), tail) != 0) fail("the trimmed log is not a tail", content);
  if (!tail.empty()) {
    const size_t lf = content.size() - tail.size() - 1;
    if (content[lf] != '\n') fail("the trimmed log does not start after a line feed", content);
    if (lf < mid) fail("the trimmed log keeps more than the newer half", content);
    if (content.find('\n', mid) != lf) fail("the trimmed log does not start at the first line feed past the middle", content);
  }
  if (value::valid_utf8(content) && !value::valid_utf8(tail)) fail("the trim split a character", content);
  // A middle inside a character keeps nothing.
  if (mid < content.size() && (static_cast<unsigned char>(content[mid]) & 0xC0) == 0x80 && !tail.empty())
    fail("the trim kept a tail though the middle splits a character", content);
}

void check_timestamp(int64_t seconds) {
  const std::string stamp = tovrel::log_timestamp(seconds);
  const std::time_t t = seconds < 0 ? 0 : static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return;  // a year past what struct tm holds
  char want[96];
  std::snprintf(want, sizeof want, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(tm.tm_year) + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (stamp != want) fail("the timestamp is not gmtime's", stamp + " for " + std::to_string(seconds) + ", not " + want);
}

const fs::path& log_dir() {
  static const fs::path dir = [] {
    const fs::path shm = "/dev/shm";
    const fs::path root = fs::is_directory(shm) ? shm : fs::temp_directory_path();
    return root / ("tovrel-update-log-fuzz-" + std::to_string(getpid()));
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  std::string out(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

void check_write(const std::string& content, int64_t now) {
  if (content.empty()) return;
  std::string big;
  while (big.size() <= kTrimAbove) big += content;
  const fs::path file = log_dir() / "updates.log";
  fs::create_directories(log_dir());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << big;
  }
  tovrel::log_update_to(log_dir(), "fuzz", now);
  const std::string line = tovrel::log_timestamp(now) + " fuzz\n";
  const std::string kept = value::valid_utf8(big) ? tovrel::trimmed_log(big) : big;
  if (read_all(file) != kept + line) fail("the log after a write is not the trimmed log and the line", content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  check_trim(content);
  int64_t seconds = 0;
  std::memcpy(&seconds, data, std::min<size_t>(size, sizeof seconds));
  check_timestamp(seconds);
  check_write(content, seconds);
  return 0;
}
