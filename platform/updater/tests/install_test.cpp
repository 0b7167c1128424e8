// Unpacking a release archive beside the installed folder and swapping it in.
#include "updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.h"
#include "tree.h"

namespace updater::install {
namespace {

namespace fs = std::filesystem;
using fs::path;
using testing::snapshot;
using testing::TarEntry;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app() / "lib");
    testing::write_text(app() / "tovrel", "old program");
    fs::permissions(app() / "tovrel", fs::perms(0755));
    testing::write_text(app() / "lib" / "data.txt", "old data");
    fs::create_directory_symlink("lib", app() / "share");
    fs::create_directories(outside());
    testing::write_text(outside() / "secret", "secret");
  }
  path app() const { return dir_.path() / "app"; }
  path outside() const { return dir_.path() / "outside"; }

  static TarEntry program(mode_t mode = 0755) { return {TarEntry::File, "tovrel", "new program", mode}; }

  testing::TempDir dir_;
};

TEST_F(InstallTest, SwapsInTheNewTreeWithSanePermissions) {
  auto archive = testing::make_tar_gz({
      {TarEntry::Dir, "./", "", 0755},
      {TarEntry::File, "./tovrel", "new program", 0700},
      {TarEntry::Dir, "lib", "", 0700},
      {TarEntry::File, "lib/data.txt", "new data", 0600},
      {TarEntry::File, "lib/tool", "tool", 04777},
      {TarEntry::Hardlink, "lib/again", "lib/data.txt"},
      {TarEntry::Symlink, "share", "lib"},
      {TarEntry::File, "docs/guide/readme", "read me", 0644},
      {TarEntry::Symlink, "docs/current", "../lib/./data.txt"},
      {TarEntry::Symlink, "dangling", "lib/not-there"},
  });
  auto done = replace_tree(archive, app(), "tovrel");
  ASSERT_TRUE(done.ok()) << done.error().message;

  const std::map<std::string, std::string> expected = {
      {".", "dir 755"},
      {"tovrel", "file 755 links 1: new program"},
      {"lib", "dir 755"},
      {"lib/data.txt", "file 644 links 2: new data"},
      {"lib/again", "file 644 links 2: new data"},
      {"lib/tool", "file 755 links 1: tool"},
      {"share", "link -> lib"},
      {"docs", "dir 755"},
      {"docs/guide", "dir 755"},
      {"docs/guide/readme", "file 644 links 1: read me"},
      {"docs/current", "link -> ../lib/./data.txt"},
      {"dangling", "link -> lib/not-there"},
  };
  EXPECT_EQ(snapshot(app()), expected);
  // The old tree is gone with the staging folder.
  std::vector<std::string> beside;
  for (auto& e : fs::directory_iterator(dir_.path())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"app", "outside"}));
}

TEST_F(InstallTest, TakesAwayWhatAKilledInstallLeftBeside) {
  // A killed install leaves its staging folder; the next one clears it, but
  // only folders of exactly that form, and never through a link.
  fs::create_directories(dir_.path() / ".app.update-Ab12Cd" / "lib");
  testing::write_text(dir_.path() / ".app.update-Ab12Cd" / "lib" / "big", "an old whole tree");
  fs::create_directory_symlink(outside(), dir_.path() / ".app.update-Zz99Yy");
  fs::create_directories(dir_.path() / ".app.update-keep-me");
  fs::create_directories(dir_.path() / ".other.update-Ab12Cd");

  auto done = replace_tree(testing::make_tar_gz({program()}), app(), "tovrel");
  ASSERT_TRUE(done.ok()) << done.error().message;
  std::vector<std::string> beside;
  for (auto& e : fs::directory_iterator(dir_.path())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{".app.update-Zz99Yy", ".app.update-keep-me", ".other.update-Ab12Cd",
                                              "app", "outside"}));
  EXPECT_EQ(testing::read_text(outside() / "secret"), "secret");
}

TEST_F(InstallTest, RefusesHostileArchivesAndLeavesEverythingAsItWas) {
  const std::string outside_abs = outside().string();
  // "/" + the test folder's path without its leading "/", as seen through a
  // link to the root.
  const std::string via_root = "root" + outside_abs + "/planted";
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string error;  // a part of the error text
  };
  const std::vector<Case> cases = {
      {"file climbing out", {program(), {TarEntry::File, "../x", "x"}}, "path that leaves its folder: ../x"},
      {"file climbing out from a folder", {program(), {TarEntry::File, "lib/../../x", "x"}},
       "path that leaves its folder: lib/../../x"},
      {"absolute file", {program(), {TarEntry::File, "/etc/x", "x"}}, "absolute path: /etc/x"},
      {"absolute file into the test folder", {program(), {TarEntry::File, outside_abs + "/planted", "x"}},
       "absolute path: " + outside_abs + "/planted"},
      {"link to the root, then a file under it",
       {program(), {TarEntry::Symlink, "root", "/"}, {TarEntry::File, via_root, "x"}},
       "a link that points out of its folder: root -> /"},
      {"absolute link, then a file under it",
       {program(), {TarEntry::Symlink, "out", outside_abs}, {TarEntry::File, "out/planted", "x"}},
       "a link that points out of its folder: out -> " + outside_abs},
      {"relative link out, then a file under it",
       {program(), {TarEntry::Symlink, "up", "../outside"}, {TarEntry::File, "up/planted", "x"}},
       "a link that points out of its folder: up -> ../outside"},
      {"relative link out of a folder", {program(), {TarEntry::Symlink, "lib/up", "../../outside/secret"}},
       "a link that points out of its folder: lib/up -> ../../outside/secret"},
      {"links that leave only together",
       {program(), {TarEntry::Symlink, "lib/up", ".."}, {TarEntry::Symlink, "escape", "lib/up/../outside"}},
       "a link that points out of its folder: escape"},
      {"a file written through a link inside",
       {program(), {TarEntry::Dir, "lib", "", 0755}, {TarEntry::Symlink, "share", "lib"},
        {TarEntry::File, "share/planted", "x"}},
       "writes through a link: share/planted"},
      {"hard link climbing out", {program(), {TarEntry::Hardlink, "h", "../outside/secret"}},
       "a hard link to outside its folder: h -> ../outside/secret"},
      {"absolute hard link", {program(), {TarEntry::Hardlink, "h", outside_abs + "/secret"}},
       "a hard link to outside its folder: h -> " + outside_abs + "/secret"},
      {"hard link to a folder", {program(), {TarEntry::Dir, "lib", "", 0755}, {TarEntry::Hardlink, "h", "lib"}},
       "a hard link to something that is not a file it holds: h -> lib"},
      {"hard link to nothing yet", {program(), {TarEntry::Hardlink, "h", "later"}, {TarEntry::File, "later", "x"}},
       "a hard link to something that is not a file it holds: h -> later"},
      {"pipe", {program(), {TarEntry::Fifo, "pipe", ""}}, "a device, pipe or socket: pipe"},
      {"device", {program(), {TarEntry::CharDevice, "null", ""}}, "a device, pipe or socket: null"},
      {"a file twice", {program(), {TarEntry::File, "a", "1"}, {TarEntry::File, "a", "2"}}, "holds a twice"},
      {"a folder and a file of one name", {program(), {TarEntry::File, "a", "1"}, {TarEntry::Dir, "a", ""}},
       "holds a twice"},
      {"no program", {{TarEntry::File, "lib/data.txt", "x"}}, "does not hold the program tovrel"},
      {"program not executable", {program(0644)}, "does not hold the program tovrel"},
      {"program is a link", {{TarEntry::File, "real", "x", 0755}, {TarEntry::Symlink, "tovrel", "real"}},
       "does not hold the program tovrel"},
  };

  const auto app_before = snapshot(app());
  const auto outside_before = snapshot(outside());
  const auto root_before = snapshot(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = replace_tree(testing::make_tar_gz(c.entries), app(), "tovrel");
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find(c.error), std::string::npos) << done.error().message;
    EXPECT_EQ(snapshot(app()), app_before);
    EXPECT_EQ(snapshot(outside()), outside_before);
    // Nothing beside the installed folder either: no staging folder left.
    EXPECT_EQ(snapshot(dir_.path()), root_before);
  }
  EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST_F(InstallTest, RefusesDamagedArchives) {
  auto good = testing::make_tar_gz({program(), {TarEntry::File, "lib/big", std::string(200000, 'b')}});
  const auto before = snapshot(dir_.path());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"not an archive", testing::bytes_of("this is not a tar.gz")},
      {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = replace_tree(c.bytes, app(), "tovrel");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(snapshot(dir_.path()), before) << done.error().message;
  }
}

TEST_F(InstallTest, NeedsTheInstalledFolder) {
  auto done = replace_tree(testing::make_tar_gz({program()}), dir_.path() / "missing", "tovrel");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, "the installed program's folder " + (dir_.path() / "missing").string() +
                                      " is missing");
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

}  // namespace
}  // namespace updater::install
