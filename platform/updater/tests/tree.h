// A folder's whole state (names, kinds, modes, contents, link targets), to
// show that a refused install left it as it was.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "support.h"

namespace updater::testing {

inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  auto describe = [](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::string("missing");
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) return "link -> " + fs::read_symlink(p).string();
    if (S_ISDIR(st.st_mode)) return std::string("dir ") + mode;
    if (S_ISREG(st.st_mode)) {
      return std::string("file ") + mode + " links " + std::to_string(st.st_nlink) + ": " + read_text(p);
    }
    return std::string("other");
  };
  out["."] = describe(root);
  if (!fs::is_directory(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out[it->path().lexically_relative(root).string()] = describe(it->path());
  }
  return out;
}

}  // namespace updater::testing
