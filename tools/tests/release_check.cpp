// Takes a release the way an installed copy of the program does: reads the
// manifest's entry for the target, verifies the archive against the public
// key and the announced version, and installs it in place of a folder. Prints
// the installed tree, one "mode path" line per entry, so a test can compare it.
//   tovrel_release_check MANIFEST TARGET PUBKEY_FILE ARCHIVE WORK_DIR
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/minisign.h"

namespace fs = std::filesystem;

namespace {

bool read(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "release_check: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tovrel_release_check MANIFEST TARGET PUBKEY_FILE ARCHIVE WORK_DIR\n");
    return 2;
  }
  std::string manifest_text, pubkey_text, archive_text;
  if (!read(argv[1], manifest_text) || !read(argv[3], pubkey_text) || !read(argv[4], archive_text))
    return refuse("cannot read the manifest, the key or the archive");

  auto manifest = updater::parse_manifest(manifest_text, argv[2]);
  if (!manifest) return refuse(manifest.error().message);
  auto key = updater::minisign::parse_public_key_file(pubkey_text);
  if (!key) return refuse(key.error().message);
  std::vector<uint8_t> archive(archive_text.begin(), archive_text.end());
  auto verified = updater::minisign::verify(key.value(), manifest.value().signature, archive, manifest.value().version);
  if (!verified) return refuse(verified.error().message);

  const fs::path installed = fs::path(argv[5]) / "installed";
  std::error_code ec;
  fs::create_directories(installed, ec);
  std::ofstream(installed / "from-the-old-version") << "old";
  auto replaced = updater::install::replace_tree(archive, installed, "tovrel");
  if (!replaced) return refuse(replaced.error().message);

  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(installed)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) return refuse("cannot read " + entry.path().string());
    char mode[16];
    std::snprintf(mode, sizeof mode, "%c%04o", S_ISDIR(st.st_mode) ? 'd' : (S_ISREG(st.st_mode) ? 'f' : '?'),
                  static_cast<unsigned>(st.st_mode & 07777));
    lines.push_back(std::string(mode) + " " + fs::relative(entry.path(), installed).string());
  }
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(6) < b.substr(6);
  });
  std::printf("version %s\n", manifest.value().version.c_str());
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
