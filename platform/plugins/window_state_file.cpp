#include "plugins/window_state_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include <nlohmann/json.hpp>

namespace plugins::window_state_file {

using nlohmann::json;
using shell::make_error;

namespace {

std::optional<int> read_int(const json& object, const char* key, long long min) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT_MAX)) return std::nullopt;
    if (static_cast<long long>(v) < min) return std::nullopt;
    return static_cast<int>(v);
  }
  auto v = it->get<int64_t>();
  if (v < min || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> read_bool(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

std::optional<SavedWindows> parse(std::string_view text) {
  json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  SavedWindows windows;
  for (auto& [label, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    SavedWindow w;
    w.width = read_int(entry, "width", 1);
    w.height = read_int(entry, "height", 1);
    w.x = read_int(entry, "x", INT_MIN);
    w.y = read_int(entry, "y", INT_MIN);
    // Size and position are given back as pairs or not at all.
    if (!w.width || !w.height) w.width = w.height = std::nullopt;
    if (!w.x || !w.y) w.x = w.y = std::nullopt;
    w.maximized = read_bool(entry, "maximized");
    w.visible = read_bool(entry, "visible");
    w.decorated = read_bool(entry, "decorated");
    w.fullscreen = read_bool(entry, "fullscreen");
    windows.emplace(label, w);
  }
  return windows;
}

std::string format(const SavedWindows& windows) {
  json doc = json::object();
  for (const auto& [label, w] : windows) {
    json entry = json::object();
    if (w.width && w.height) {
      entry["width"] = *w.width;
      entry["height"] = *w.height;
    }
    if (w.x && w.y) {
      entry["x"] = *w.x;
      entry["y"] = *w.y;
    }
    if (w.maximized) entry["maximized"] = *w.maximized;
    if (w.visible) entry["visible"] = *w.visible;
    if (w.decorated) entry["decorated"] = *w.decorated;
    if (w.fullscreen) entry["fullscreen"] = *w.fullscreen;
    doc[label] = std::move(entry);
  }
  // Labels are the program's, but keep the file valid JSON whatever they hold.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

SavedWindow keep_only(SavedWindow w, uint32_t flags) {
  if (!(flags & kSize)) w.width = w.height = std::nullopt;
  if (!(flags & kPosition)) w.x = w.y = std::nullopt;
  if (!(flags & kMaximized)) w.maximized = std::nullopt;
  if (!(flags & kVisible)) w.visible = std::nullopt;
  if (!(flags & kDecorations)) w.decorated = std::nullopt;
  if (!(flags & kFullscreen)) w.fullscreen = std::nullopt;
  return w;
}

bool on_a_monitor(int x, int y, const std::vector<Rect>& monitors) {
  for (const auto& m : monitors) {
    // In 64 bits: a monitor far out must not overflow the edge sums.
    long long right = static_cast<long long>(m.x) + m.width;
    long long bottom = static_cast<long long>(m.y) + m.height;
    if (x >= m.x && x < right && y >= m.y && y < bottom) return true;
  }
  return false;
}

std::optional<SavedWindows> load(const std::filesystem::path& file) {
  // Plain reads: a stream would throw on a read error (a folder, say).
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse(text);
}

shell::Status save(const std::filesystem::path& file, const SavedWindows& windows) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return make_error("cannot make " + file.parent_path().string() + ": " + ec.message());
  std::string text = format(windows);
  std::string temp = file.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return make_error("cannot write beside " + file.string() + ": " + system_text(errno));
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return make_error("cannot write " + temp + ": " + system_text(e));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  int synced = ::fsync(fd) == 0 ? 0 : errno;
  int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced || closed) {
    int e = synced ? synced : closed;
    ::unlink(temp.c_str());
    return make_error("cannot write " + temp + ": " + system_text(e));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return make_error("cannot replace " + file.string() + ": " + system_text(e));
  }
  return {};
}

}  // namespace plugins::window_state_file
