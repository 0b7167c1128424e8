#include "origin/own_hosts.h"

namespace tovrel {

namespace {
bool equal_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}
}  // namespace

bool is_own_page(const url::Url& url) {
  if (url.scheme() != "https") return false;
  if (!url.username().empty() || url.password() || url.port()) return false;
  auto host = url.host();
  if (!host) return false;
  for (std::string_view own : OwnHosts)
    if (equal_ascii_folded(*host, own)) return true;
  return false;
}

}  // namespace tovrel
