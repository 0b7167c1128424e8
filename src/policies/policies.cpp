#include "policies/policies.h"

#include <filesystem>

#include <tovrel/settings.h>

#include "origin/own_hosts.h"

namespace tovrel {

namespace {
void open_with_system(shell::AppHandle& app, const std::string& url) {
  if (auto opener = app.plugin<shell::OpenerPlugin>()) (void)opener->open_url(url);
}

Downloads& new_downloads_map() {
  static Downloads* map = new Downloads();
  return *map;
}
}  // namespace

std::pair<Downloads&, std::unique_lock<std::mutex>> downloads_lock() {
  Downloads& d = new_downloads_map();  // a function-local static: made once, also under a race
  return {d, std::unique_lock<std::mutex>(d.mutex)};
}

shell::NavigationAnswer navigation_policy(shell::AppHandle& app, const url::Url& url) {
  using shell::NavigationAnswer;
  const std::string scheme = url.scheme();
  if (scheme == "tel" || scheme == "sms" || scheme == "mailto") {
    open_with_system(app, url.href());
    return NavigationAnswer::Refuse;
  }
  if (scheme == "http") {
    auto host = url.host();
    if (host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]" || *host == settings::kLocalPageHost))
      return NavigationAnswer::Load;
    return NavigationAnswer::Refuse;
  }
  if (scheme == "blob") {
    // The blob's path is the URL of the document that made it.
    std::string path = url.path();
    auto inner = url::Url::parse(path);
    return inner && is_own_page(*inner) ? NavigationAnswer::Load : NavigationAnswer::Refuse;
  }
  if (scheme == "https" || scheme == settings::kLocalPageScheme) return NavigationAnswer::Load;
  if (scheme == "about")
    return url.href() == "about:blank" || url.href() == "about:srcdoc" ? NavigationAnswer::Load
                                                                        : NavigationAnswer::Refuse;
  return NavigationAnswer::Refuse;
}

shell::NewWindowAnswer handle_new_window(shell::AppHandle& app, const url::Url& url, shell::NewWindowFeatures) {
  if (is_own_page(url)) {
    if (auto main = app.get_window("main")) (void)main->navigate(url);
  } else {
    const std::string scheme = url.scheme();
    if (scheme == "tel" || scheme == "http" || scheme == "https" || scheme == "mailto")
      open_with_system(app, url.href());
  }
  return shell::NewWindowAnswer::Deny;
}

bool handle_download(shell::AppHandle& app, const shell::DownloadEvent& event) {
  if (auto* requested = std::get_if<shell::DownloadRequested>(&event)) {
    auto [downloads, lock] = downloads_lock();
    downloads.by_url[requested->url.href()] = requested->destination;
    return true;
  }
  const auto& finished = std::get<shell::DownloadFinished>(event);
  std::optional<std::string> remembered;
  {
    auto [downloads, lock] = downloads_lock();
    auto it = downloads.by_url.find(finished.url.href());
    if (it != downloads.by_url.end()) {
      remembered = std::move(it->second);
      downloads.by_url.erase(it);
    }
  }
  if (!finished.success) return true;
  std::optional<std::string> file = finished.path ? finished.path : remembered;
  if (!file) return true;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(*file, ec);
  if (ec) return true;
  if (auto opener = app.plugin<shell::OpenerPlugin>()) (void)opener->reveal_item_in_dir(canonical);
  return true;
}

}  // namespace tovrel
