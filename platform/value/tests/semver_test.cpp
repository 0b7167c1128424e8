#include "value/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using value::compare;
using value::parse_semver;
using value::SemVer;

struct ParseCase {
  std::string text;
  bool valid;
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre = {};
  std::string build = {};
};

TEST(SemVerParse, AcceptsOnlyStrictVersions) {
  const std::vector<ParseCase> cases = {
      {"0.1.4", true, 0, 1, 4},
      {"1.0.0-alpha", true, 1, 0, 0, {"alpha"}},
      {"1.0.0-alpha.1", true, 1, 0, 0, {"alpha", "1"}},
      {"1.0.0-0.3.7", true, 1, 0, 0, {"0", "3", "7"}},
      {"1.0.0-x.7.z.92", true, 1, 0, 0, {"x", "7", "z", "92"}},
      {"1.0.0-x-y-z.--", true, 1, 0, 0, {"x-y-z", "--"}},
      {"1.0.0-alpha+001", true, 1, 0, 0, {"alpha"}, "001"},
      {"1.0.0+20130313144700", true, 1, 0, 0, {}, "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", true, 1, 0, 0, {"beta"}, "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", true, 1, 0, 0, {}, "21AF26D3----117B344092BD"},
      {"1.0.0-0A.is.legal", true, 1, 0, 0, {"0A", "is", "legal"}},
      {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0},
      {"", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-alpha..1", false},
      {"1.2.3-01", false},
      {"1.2.3-alpha_beta", false},
      {"1.2.3+build..1", false},
      {"1.2.3+build+more", false},
      {"-1.2.3", false},
      {"1.-2.3", false},
      {"+1.2.3", false},
      {"18446744073709551616.0.0", false},
      {"1.2.x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    ASSERT_EQ(v.has_value(), c.valid);
    if (!v) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    // Printing gives back the text it was parsed from.
    EXPECT_EQ(value::to_string(*v), c.text);
  }
}

TEST(SemVerCompare, FollowsPrecedenceRules) {
  // Each version is lower than the next (SemVer 2.0.0, section 11).
  const std::vector<std::string> ascending = {
      "0.1.3",       "0.1.4",          "0.1.5",      "0.2.0",       "0.10.0",
      "1.0.0-0",     "1.0.0-2",        "1.0.0-10",   "1.0.0-alpha", "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.1",          "1.1.0",      "2.0.0",       "10.0.0",
      "18446744073709551615.0.0",
  };
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      auto a = parse_semver(ascending[i]);
      auto b = parse_semver(ascending[j]);
      ASSERT_TRUE(a && b);
      int c = compare(*a, *b);
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ((c > 0) - (c < 0), expected);
    }
  }
}

TEST(SemVerCompare, IgnoresBuildMetadata) {
  auto a = parse_semver("1.0.0+a");
  auto b = parse_semver("1.0.0+b");
  auto c = parse_semver("1.0.0-rc.1+zzz");
  auto d = parse_semver("1.0.0-rc.1");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(compare(*a, *b), 0);
  EXPECT_EQ(compare(*c, *d), 0);
  EXPECT_TRUE(value::same_precedence(*a, *b));
  EXPECT_LT(compare(*c, *a), 0);
}

TEST(SemVerPrint, BuildsTextFromFields) {
  SemVer v{3, 0, 12, {"rc", "2"}, "linux.x86-64"};
  EXPECT_EQ(value::to_string(v), "3.0.12-rc.2+linux.x86-64");
  EXPECT_EQ(value::to_string(SemVer{}), "0.0.0");
}

}  // namespace
