#include "gtk/downloads.h"

#include <gtest/gtest.h>

#include <set>

namespace gtk_backend {
namespace {

TEST(Downloads, FileNameStaysInsideTheFolder) {
  struct Case {
    const char* suggested;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"a/b\\c.txt", "c.txt"},
      {"..", "download"},
      {".hidden", "hidden"},
      {"", "download"},
      {"tab\there.txt", "tabhere.txt"},
      {"trailing. ", "trailing"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, TakenNamesGetANumber) {
  std::set<std::string> taken;
  auto exists = [&](const std::filesystem::path& p) { return taken.count(p.filename().string()) > 0; };
  const std::filesystem::path dir = "/d";
  EXPECT_EQ(unique_destination(dir, "a.pdf", exists), "/d/a.pdf");
  taken = {"a.pdf"};
  EXPECT_EQ(unique_destination(dir, "a.pdf", exists), "/d/a (1).pdf");
  taken = {"a.pdf", "a (1).pdf", "a (2).pdf"};
  EXPECT_EQ(unique_destination(dir, "a.pdf", exists), "/d/a (3).pdf");
  taken = {"notes"};
  EXPECT_EQ(unique_destination(dir, "notes", exists), "/d/notes (1)");
  taken = {"pkg.tar.gz"};
  EXPECT_EQ(unique_destination(dir, "pkg.tar.gz", exists), "/d/pkg (1).tar.gz");
  taken = {"x.gz"};
  EXPECT_EQ(unique_destination(dir, "x.gz", exists), "/d/x (1).gz");
}

}  // namespace
}  // namespace gtk_backend
