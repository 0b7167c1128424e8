#include "value/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string pattern;
  std::string label;
  bool matches;
};

TEST(Glob, MatchesLabels) {
  const std::vector<Case> cases = {
      // A pattern without wildcards matches only itself, with case.
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything/at:all", true},
      {"*", ".hidden", true},
      {"win-*", "win-", true},
      {"win-*", "win-42", true},
      {"win-*", "win", false},
      {"panel?", "panel1", true},
      {"panel?", "panel", false},
      {"panel?", "panel12", false},
      {"[ab]x", "bx", true},
      {"[ab]x", "cx", false},
      {"[!ab]x", "cx", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a*b*c", "a/b/c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pattern '" + c.pattern + "' label '" + c.label + "'");
    auto glob = value::Glob::compile(c.pattern);
    ASSERT_TRUE(glob);
    EXPECT_EQ(glob->text(), c.pattern);
    EXPECT_EQ(glob->matches(c.label), c.matches);
    EXPECT_EQ(value::glob_match(c.pattern, c.label), c.matches);
  }
}

TEST(Glob, EmbeddedNulNeverMatchesAPrefix) {
  using namespace std::string_literals;
  EXPECT_FALSE(value::Glob::compile("ma\0in"s));
  EXPECT_FALSE(value::glob_match("ma\0*"s, "main"));
  // A label with a NUL must not match the part before it.
  auto glob = value::Glob::compile("main");
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches("main\0evil"s));
}

}  // namespace
