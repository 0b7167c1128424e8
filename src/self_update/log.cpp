#include "self_update/log.h"

#include "value/utf8.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

namespace tovrel {

namespace {

constexpr uintmax_t kTrimAbove = 65536;

}  // namespace

std::string trimmed_log(const std::string& content) {
  size_t mid = content.size() / 2;
  if (mid < content.size() && (static_cast<unsigned char>(content[mid]) & 0xC0) == 0x80) return {};
  size_t lf = content.find('\n', mid);
  if (lf == std::string::npos) return {};
  return content.substr(lf + 1);
}

std::string log_timestamp(int64_t seconds) {
  uint64_t secs = seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
  uint64_t days = secs / 86400, s = secs % 86400;
  uint64_t hour = s / 3600, minute = (s % 3600) / 60, second = s % 60;
  // Civil date from a day count, years counted from March.
  uint64_t z = days + 719468;
  uint64_t era = z / 146097;
  uint64_t doe = z - era * 146097;
  uint64_t yoe = (doe - doe / 1460 + doe / 36524 - (doe == 146096 ? 1 : 0)) / 365;
  uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  uint64_t mp = (5 * doy + 2) / 153;
  uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  uint64_t month = doy < 306 ? mp + 3 : mp - 9;
  uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ", (unsigned long long)year,
                (unsigned long long)month, (unsigned long long)day, (unsigned long long)hour,
                (unsigned long long)minute, (unsigned long long)second);
  return text;
}

void log_update_to(const std::filesystem::path& log_dir, std::string_view message, int64_t now_seconds) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) return;
  const auto file = log_dir / "updates.log";
  uintmax_t size = std::filesystem::file_size(file, ec);
  if (!ec && size > kTrimAbove) {
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) {
      if (value::valid_utf8(content)) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << trimmed_log(content);
      }
    }
  }
  std::FILE* f = std::fopen(file.c_str(), "a");
  if (!f) return;
  std::string line = log_timestamp(now_seconds) + " " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

void log_update(shell::AppHandle& app, std::string_view message) {
  std::string line = "tovrel: update: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  auto dir = app.app_log_dir();
  if (!dir) return;
  log_update_to(dir.value(), message, static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace tovrel
