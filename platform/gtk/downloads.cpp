#include "gtk/downloads.h"

#include <system_error>

#include "gtk/backend.h"

namespace gtk_backend {

std::string safe_file_name(std::string_view suggested) {
  std::string name(suggested);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  // Leading dots would hide the file or climb out of the folder.
  while (!clean.empty() && clean.front() == '.') clean.erase(0, 1);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  if (clean.empty()) return "download";
  return clean;
}

std::filesystem::path unique_destination(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path first = folder / name;
  if (!exists(first)) return first;
  std::string stem = name, ext;
  // "archive.tar.gz" keeps ".tar.gz" together only for that common pair.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    size_t cut = dot;
    if (name.compare(dot, std::string::npos, ".gz") == 0 || name.compare(dot, std::string::npos, ".xz") == 0 ||
        name.compare(dot, std::string::npos, ".bz2") == 0 || name.compare(dot, std::string::npos, ".zst") == 0) {
      if (auto inner = name.rfind('.', dot - 1); inner != std::string::npos && inner > 0 &&
                                                  name.compare(inner, dot - inner, ".tar") == 0)
        cut = inner;
    }
    stem = name.substr(0, cut);
    ext = name.substr(cut);
  }
  for (int n = 1;; ++n) {
    std::filesystem::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists(candidate)) return candidate;
  }
}

std::filesystem::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

namespace {

struct Tracked {
  GtkBackend* backend;
  std::string url;
  bool failed = false;
};

std::shared_ptr<GtkWindowBackend> owner(GtkBackend& backend, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  return view ? backend.window_for(view) : nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* t = static_cast<Tracked*>(data);
  std::filesystem::path folder = download_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path dest = unique_destination(folder, safe_file_name(suggested ? suggested : ""),
                                                  [](const std::filesystem::path& p) {
                                                    std::error_code e;
                                                    return std::filesystem::exists(std::filesystem::symlink_status(p, e));
                                                  });
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, dest.c_str());

  auto window = owner(*t->backend, download);
  auto parsed = url::Url::parse(t->url);
  if (window && parsed && window->config().on_download) {
    shell::DownloadRequested event{*parsed, dest.string()};
    if (!window->config().on_download(window->shell_window(), event)) webkit_download_cancel(download);
  }
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Tracked*>(data)->failed = true; }

void on_finished(WebKitDownload* download, gpointer data) {
  auto* t = static_cast<Tracked*>(data);
  auto window = owner(*t->backend, download);
  auto parsed = url::Url::parse(t->url);
  if (window && parsed && window->config().on_download) {
    shell::DownloadFinished event;
    event.url = *parsed;
    event.success = !t->failed;
    if (const char* dest = webkit_download_get_destination(download); dest && *dest) {
      // Older WebKit versions report a file URI here.
      if (g_str_has_prefix(dest, "file://")) {
        g_autofree char* path = g_filename_from_uri(dest, nullptr, nullptr);
        if (path) event.path = path;
      } else {
        event.path = dest;
      }
    }
    (void)window->config().on_download(window->shell_window(), event);
  }
}

}  // namespace

void track_download(GtkBackend& backend, WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  auto* t = new Tracked{&backend, webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : ""};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), t);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), t);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), t);
  g_object_weak_ref(G_OBJECT(download), [](gpointer data, GObject*) { delete static_cast<Tracked*>(data); }, t);
}

}  // namespace gtk_backend
