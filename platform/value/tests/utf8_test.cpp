// The UTF-8 reader: strict where text must be well-formed, the Encoding
// Standard's replacement where it is repaired. The ill-formed examples are
// the Unicode Standard's own (chapter 3, "U+FFFD Substitution of Maximal
// Subparts"), which the Encoding Standard's decoder follows.
#include <gtest/gtest.h>

#include <string>

#include "value/utf8.h"

namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::u32string decoded;  // with U+FFFD for each maximal ill-formed subpart
};

const char32_t R = 0xFFFD;

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"ASCII", "a/b", U"a/b"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600"},
      {"first and last of each length", std::string("\x00\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 20),
       std::u32string{0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}},
      {"a real U+FFFD", "\xEF\xBF\xBD", std::u32string{R}},
      {"mixed (table 3-8)", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       std::u32string{'a', R, R, R, 'b', R, 'c', R, R, 'd'}},
      {"overlong forms (table 3-9)", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
       std::u32string{R, R, R, R, R, R, R, R, 'A'}},
      {"surrogates (table 3-10)", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", std::u32string{R, R, R, R, R, R, R, R, 'A'}},
      {"beyond U+10FFFF and stray bytes (table 3-11)", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
       std::u32string{R, R, R, R, R, 'A', R, R, 'B'}},
      {"cut sequences (table 3-12)", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", std::u32string{R, R, R, R, 'A'}},
      {"cut at the end", "a\xF0\x9F\x98", std::u32string{'a', R}},
  };
  return all;
}

bool well_formed(const Case& c) { return c.decoded.find(R) == std::u32string::npos || c.bytes == "\xEF\xBF\xBD"; }

TEST(Utf8, DecodingReplacesEachMaximalIllFormedSubpart) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value::to_code_points(c.bytes), c.decoded);
    // Repairing is decoding and encoding again; well-formed text is kept.
    EXPECT_EQ(value::repair_utf8(c.bytes), value::to_utf8(c.decoded));
    EXPECT_TRUE(value::valid_utf8(value::repair_utf8(c.bytes)));
    if (well_formed(c)) {
      EXPECT_EQ(value::repair_utf8(c.bytes), c.bytes);
    }
  }
}

TEST(Utf8, StrictReadingRefusesWhatDecodingReplaces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value::valid_utf8(c.bytes), well_formed(c));
    // Read one by one, the code points are the decoded ones up to the
    // first ill-formed sequence, where reading stops without moving on.
    std::u32string read;
    size_t i = 0;
    char32_t cp;
    while (i < c.bytes.size()) {
      const size_t before = i;
      if (!value::next_code_point(c.bytes, i, cp)) {
        EXPECT_EQ(i, before);
        break;
      }
      read.push_back(cp);
    }
    EXPECT_EQ(read, c.decoded.substr(0, read.size()));
    if (well_formed(c)) {
      EXPECT_EQ(read, c.decoded);
    } else {
      EXPECT_EQ(c.decoded[read.size()], R);
    }
  }
  size_t end = 1;
  char32_t unused;
  EXPECT_FALSE(value::next_code_point("a", end, unused));  // nothing left to read
}

TEST(Utf8, EncodesEachLength) {
  EXPECT_EQ(value::to_utf8(std::u32string{0x24, 0xA2, 0x939, 0x20AC, 0xD55C, 0x10348}),
            "\x24\xC2\xA2\xE0\xA4\xB9\xE2\x82\xAC\xED\x95\x9C\xF0\x90\x8D\x88");
  // A lone surrogate is encoded as it is: the pattern code may hold one
  // from an escape and hands it back unchanged.
  EXPECT_EQ(value::to_utf8(std::u32string{0xD800}), "\xED\xA0\x80");
}

TEST(Utf8, WhiteSpaceIsUnicodeWhiteSpace) {
  EXPECT_EQ(value::trim_white_space(" \t\xC2\xA0" "front\xE3\x80\x80\n"), "front");
  EXPECT_EQ(value::trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // ZERO WIDTH SPACE is not White_Space
  EXPECT_EQ(value::trim_white_space("x\xE2\x80"), "x\xE2\x80");                 // a cut character is not trimmed
  EXPECT_EQ(value::white_space_length("a\xE2\x80\xA8", 1), 3u);                 // LINE SEPARATOR
  EXPECT_EQ(value::white_space_length("\xC0\xA0", 0), 0u);                      // an overlong space is not one
}

}  // namespace
