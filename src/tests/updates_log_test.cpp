// The update log: its lines, its timestamps and how it keeps itself small.
#include <gtest/gtest.h>

#include "tests/support.h"
#include "self_update/log.h"

namespace tovrel_test {
namespace {

TEST(LogTimestamp, Table) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {59, "1970-01-01T00:00:59Z"},
      {-1, "1970-01-01T00:00:00Z"},
      {INT64_MIN, "1970-01-01T00:00:00Z"},
      {946684799, "1999-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951782400 + 86400, "2000-03-01T00:00:00Z"},
      {1797498303, "2026-12-17T09:05:03Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {13574606400, "2400-02-29T12:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(tovrel::log_timestamp(c.seconds), c.text) << c.seconds;
}

// Lines of `width` bytes (line feed included) filling `size` bytes; the last
// line is cut to fit.
std::string lines_of(size_t size, size_t width = 100) {
  std::string out;
  while (out.size() < size) {
    std::string line(width - 1, 'x');
    line += '\n';
    out += line.substr(0, std::min(line.size(), size - out.size()));
  }
  return out;
}

TEST(TrimmedLog, Table) {
  struct Case {
    const char* name;
    std::string content;
    std::string kept;
  };
  // An LF exactly at the midpoint: everything after it stays.
  std::string lf_at_mid = std::string(32768, 'a') + "\n" + std::string(32768, 'b');
  // The first LF after the midpoint, not one before it.
  std::string lf_before_and_after = std::string(32000, 'a') + "\n" + std::string(800, 'b') + "\n" +
                                    std::string(32736, 'c');
  std::string no_lf_after_mid = std::string(100, 'a') + "\n" + std::string(65436, 'b');
  // A three-byte character whose middle byte is at the midpoint.
  std::string split_char = std::string(32767, 'a') + "\u20AC" + "\n" + std::string(32766, 'b');
  const Case cases[] = {
      {"LF at the midpoint", lf_at_mid, std::string(32768, 'b')},
      {"first LF after the midpoint", lf_before_and_after, std::string(32736, 'c')},
      {"no LF after the midpoint", no_lf_after_mid, ""},
      {"midpoint inside a character", split_char, ""},
      {"ends with the LF", std::string(40000, 'a') + "\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tovrel::trimmed_log(c.content), c.kept) << c.name;
  ASSERT_EQ(split_char.size(), 65537u);
  ASSERT_EQ(static_cast<unsigned char>(split_char[32768]), 0x82);
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { home = std::make_unique<ScopedHome>(); }
  fs::path dir() const { return home->root() / "logs"; }
  fs::path file() const { return dir() / "updates.log"; }
  std::unique_ptr<ScopedHome> home;
};

TEST_F(LogFileTest, TrimsOnlyAboveTheLimit) {
  const std::string line = "1970-01-01T00:00:00Z found 0.1.5\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // before the appended line
  };
  const std::string exact = lines_of(65536);
  // 65,537 bytes: the first LF at or after byte 32,768 ends the cut.
  std::string over = lines_of(65537);
  const size_t cut = over.find('\n', 65537 / 2);
  // A file of 65,537 bytes holding one more byte of a character than fits.
  std::string not_utf8 = lines_of(65536) + "\xff";
  const Case cases[] = {
      {"65,536 bytes", exact, exact},
      {"65,537 bytes", over, over.substr(cut + 1)},
      {"no LF after the midpoint", std::string(10, 'a') + "\n" + std::string(65600, 'b'), ""},
      {"midpoint inside a character", std::string(32767, 'a') + "\u20AC\n" + std::string(32766, 'b'), ""},
      {"not UTF-8", not_utf8, not_utf8},
      {"small", "one\ntwo\n", "one\ntwo\n"},
  };
  for (const auto& c : cases) {
    write_file(file(), c.before);
    tovrel::log_update_to(dir(), "found 0.1.5", 0);
    EXPECT_EQ(read_file(file()), c.after + line) << c.name;
  }
}

TEST_F(LogFileTest, TheCutAt65537FollowsByte32768) {
  // Line feeds right before and right after the midpoint.
  std::string content = std::string(32767, 'a') + "\n" + "b\n" + std::string(65537 - 32770, 'c');
  ASSERT_EQ(content.size(), 65537u);
  ASSERT_EQ(content[32767], '\n');
  ASSERT_EQ(content[32769], '\n');
  write_file(file(), content);
  tovrel::log_update_to(dir(), "x", 0);
  EXPECT_EQ(read_file(file()), std::string(65537 - 32770, 'c') + "1970-01-01T00:00:00Z x\n");
}

TEST_F(LogFileTest, NewFileInAMissingDirectory) {
  const fs::path deep = home->root() / "a" / "b" / "c";
  tovrel::log_update_to(deep, "running 0.1.4, asking for updates", 951782400);
  EXPECT_EQ(read_file(deep / "updates.log"), "2000-02-29T00:00:00Z running 0.1.4, asking for updates\n");
  tovrel::log_update_to(deep, "two\nlines", 951868800);
  EXPECT_EQ(read_file(deep / "updates.log"),
            "2000-02-29T00:00:00Z running 0.1.4, asking for updates\n"
            "2000-03-01T00:00:00Z two\nlines\n");
}

TEST_F(LogFileTest, UnwritableDirectoryIsIgnored) {
  write_file(home->root() / "blocker", "a file where the folder should be");
  tovrel::log_update_to(home->root() / "blocker" / "logs", "x", 0);
  EXPECT_EQ(read_file(home->root() / "blocker"), "a file where the folder should be");
}

class LogUpdateTest : public ProgramTest {};

TEST_F(LogUpdateTest, StandardErrorAndTheFile) {
  ::testing::internal::CaptureStderr();
  tovrel::log_update(t.app, "could not ask: timed out");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tovrel: update: could not ask: timed out\n");
  const std::string text = read_file(log_path());
  ASSERT_EQ(text.size(), 21u + 24u + 1u);
  EXPECT_EQ(text.substr(20), " could not ask: timed out\n");
  // The timestamp's shape.
  for (size_t i : {4u, 7u})
    EXPECT_EQ(text[i], '-');
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[19], 'Z');
}

TEST_F(LogUpdateTest, StandardErrorEvenWhenTheFileCannotBeWritten) {
  // The log folder's parent is a file.
  write_file(home->root() / "state-file", "");
  ::setenv("XDG_STATE_HOME", (home->root() / "state-file").c_str(), 1);
  ::testing::internal::CaptureStderr();
  tovrel::log_update(t.app, "installed 0.1.5, restarting (in front)");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tovrel: update: installed 0.1.5, restarting (in front)\n");
}

}  // namespace
}  // namespace tovrel_test
