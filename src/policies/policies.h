// What the main window's web view may load, what becomes of new-window
// requests, and downloads (allowed, then shown in the file manager).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "shell/app.h"
#include "url/url.h"

namespace tovrel {

shell::NavigationAnswer navigation_policy(shell::AppHandle& app, const url::Url& url);
shell::NewWindowAnswer handle_new_window(shell::AppHandle& app, const url::Url& url, shell::NewWindowFeatures features);
bool handle_download(shell::AppHandle& app, const shell::DownloadEvent& event);

// Proposed destinations of downloads under way, by URL text.
struct Downloads {
  std::mutex mutex;
  std::map<std::string, std::string> by_url;
};
// The process-wide map, made on first use; the guard holds its lock.
std::pair<Downloads&, std::unique_lock<std::mutex>> downloads_lock();

}  // namespace tovrel
