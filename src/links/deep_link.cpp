#include "links/deep_link.h"

#include <tovrel/settings.h>

#include <nlohmann/json.hpp>

#include "value/utf8.h"
#include "origin/own_hosts.h"
#include "app/setup.h"

namespace tovrel {

namespace {

constexpr size_t kMaxLinkBytes = 8192;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> decode_link_path(const url::Url& url) {
  const std::string path = url.path();
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      bytes.push_back(path[i]);
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    if (!value::next_code_point(bytes, i, cp)) return std::nullopt;
    if (cp <= 0x1F || cp == 0x5C || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = bytes.find('/', start);
    std::string_view piece(bytes.data() + start, (slash == std::string::npos ? bytes.size() : slash) - start);
    if (piece == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (bytes.empty()) return std::string("/");
  return bytes;
}

std::optional<std::string> first_path_segment(std::string_view decoded_path) {
  size_t start = 0;
  while (start <= decoded_path.size()) {
    size_t slash = decoded_path.find('/', start);
    size_t end = slash == std::string_view::npos ? decoded_path.size() : slash;
    if (end > start) {
      std::string seg(decoded_path.substr(start, end - start));
      for (char& c : seg)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return seg;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

bool is_reserved_segment(const std::optional<std::string>& segment) {
  if (!segment) return false;
  for (std::string_view r : ReservedSegments)
    if (*segment == r) return true;
  return false;
}

void open_deep_link(shell::AppHandle& app, std::string_view link) {
  if (link.size() > kMaxLinkBytes) return;
  auto parsed = url::Url::parse(link);
  if (!parsed) return;
  if (parsed->scheme() != settings::kDeepLinkScheme) return;
  auto host = parsed->host();
  if (!host || *host != "open") return;
  if (!parsed->username().empty() || parsed->password() || parsed->port()) return;
  auto decoded = decode_link_path(*parsed);
  if (!decoded) return;
  if (is_reserved_segment(first_path_segment(*decoded))) return;

  auto target = url::Url::parse("https://" + std::string(OwnHosts[0]) + "/");
  if (!target) return;
  target->set_path(parsed->path());
  auto query = parsed->query();
  target->set_query(query ? std::optional<std::string_view>(*query) : std::nullopt);

  auto main = app.get_window("main");
  if (!main) return;
  (void)main->navigate(*target);
  bring_main_window_forward(app);
}

void handle_deep_link_event(shell::AppHandle& app, const std::string& payload) {
  // Only whitespace may surround the array; the JSON reader would skip a
  // byte-order mark.
  if (payload.rfind("\xEF\xBB\xBF", 0) == 0) return;
  nlohmann::json doc = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) return;
  std::vector<std::string> links;
  for (const auto& element : doc) {
    if (!element.is_string()) return;
    auto parsed = url::Url::parse(element.get<std::string>());
    if (!parsed) return;
    links.push_back(parsed->href());
  }
  for (const auto& l : links) open_deep_link(app, l);
}

}  // namespace tovrel
