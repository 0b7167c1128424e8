// Where a download goes: the user's download folder, a name of its own.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace gtk_backend {

class GtkBackend;

// A file name safe to put in a folder: the last path part of the suggestion,
// "download" when nothing usable is left.
std::string safe_file_name(std::string_view suggested);

// The first of "name.ext", "name (1).ext", "name (2).ext", ... in `folder`
// for which `exists` is false.
std::filesystem::path unique_destination(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& exists);

// The user's download folder (XDG), else ~/Downloads.
std::filesystem::path download_folder();

// Follows one download: proposes its destination, reports the request and
// the end to the window's download handler.
void track_download(GtkBackend& backend, WebKitDownload* download);

}  // namespace gtk_backend
