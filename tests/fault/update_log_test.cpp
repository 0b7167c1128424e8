// An update log of 10 MB, found as it is after a long life or a fault: the
// program's log_update appends to it without a crash, halves a UTF-8 one at
// a line's start and never cuts one that is not UTF-8. (The trim rule at
// its edges, 64 KiB and the midpoint, is in src/tests/updates_log_test.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/support.h"
#include "self_update/log.h"

namespace {

constexpr size_t kTenMegabytes = 10 * 1024 * 1024;

// Lines of text in several scripts up to `size` bytes, whole characters
// only; each line ends with a line feed.
std::string utf8_lines(size_t size) {
  const std::string words[] = {"checked", "café", "Ünïcödé", "版本", "обновление", "😀", "0.1.5", "ok"};
  std::mt19937 random(7);
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    std::string line = "2024-05-01T10:00:00Z";
    for (int i = 0; i < 8; ++i) line += " " + words[random() % std::size(words)];
    out += line + "\n";
  }
  return out;
}

std::string read_whole(const std::filesystem::path& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

class LargeUpdateLog : public tovrel_test::ProgramTest {};

TEST_F(LargeUpdateLog, IsAppendedToAndTrimmedOnlyWhenItIsUtf8) {
  std::string text = utf8_lines(kTenMegabytes);
  // The midpoint must fall on an ASCII byte for the cut to happen at all
  // (a split character keeps nothing; that edge is tested beside the code).
  // (A count and a char: GCC 12 warns falsely, -Wrestrict, on inserting a
  // one-letter string literal.)
  while ((static_cast<unsigned char>(text[text.size() / 2]) & 0x80) != 0) text.insert(0, 1, 'x');
  std::string stray_byte = text;
  stray_byte[text.size() - 10] = '\xff';
  std::string binary(kTenMegabytes, '\0');
  std::mt19937 random(3);
  for (char& c : binary) c = static_cast<char>(random());

  struct Case {
    const char* name;
    const std::string* content;
    bool trimmed;
  };
  const Case cases[] = {
      {"10 MB of UTF-8 lines", &text, true},
      {"10 MB of UTF-8 with one stray byte near its end", &stray_byte, false},
      {"10 MB of binary", &binary, false},
  };
  const std::string message = "could not install 0.1.5: the disk is full";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tovrel_test::write_file(log_path(), *c.content);
    tovrel::log_update(t.app, message);
    const std::string after = read_whole(log_path());
    ASSERT_TRUE(after.ends_with(" " + message + "\n"));
    const std::string kept = after.substr(0, after.size() - 21 - message.size() - 1);
    if (!c.trimmed) {
      EXPECT_TRUE(kept == *c.content) << "a log that is not UTF-8 is never cut";
      continue;
    }
    // The older half is gone, at a line's start; what stays is the newer
    // half, whole, and still UTF-8.
    EXPECT_LE(kept.size(), c.content->size() / 2);
    EXPECT_GT(kept.size(), c.content->size() / 2 - 200);
    EXPECT_TRUE(c.content->ends_with(kept));
    EXPECT_EQ((*c.content)[c.content->size() - kept.size() - 1], '\n');
    EXPECT_TRUE(valid_utf8(after));
  }
}

}  // namespace
