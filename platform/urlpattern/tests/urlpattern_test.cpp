// What the web-platform-tests data does not pin down: the permission
// patterns' compile rule and what they admit, hostname canonicalization,
// the API's URL overloads and its result shape.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "url/url.h"
#include "urlpattern/urlpattern.h"

namespace {

using urlpattern::compile_permission_pattern;
using urlpattern::UrlPattern;
using urlpattern::UrlPatternInit;

struct AdmitCase {
  const char* url;
  bool admitted;
};

TEST(PermissionPattern, AdmitsEveryPageOfItsOriginOverHttpsOnly) {
  const std::optional<UrlPattern> pattern = compile_permission_pattern("https://app.tovrel.example/*");
  ASSERT_TRUE(pattern);
  const AdmitCase cases[] = {
      {"https://app.tovrel.example/", true},
      {"https://app.tovrel.example", true},
      {"https://app.tovrel.example/inbox/42", true},
      {"https://app.tovrel.example/a/b/c?x=1&y=%20#section", true},
      {"https://app.tovrel.example/?", true},
      {"https://app.tovrel.example/#", true},
      {"https://app.tovrel.example:443/settings", true},  // the default port is no port
      {"https://APP.Tovrel.EXAMPLE/x", true},             // hosts compare canonicalized
      {"https://user:secret@app.tovrel.example/", true},  // credentials are not the origin
      {"http://app.tovrel.example/", false},
      {"wss://app.tovrel.example/", false},
      {"https://app.tovrel.example:8443/", false},
      {"https://app.tovrel.example:80/", false},
      {"https://evilapp.tovrel.example/", false},
      {"https://app.tovrel.example.evil/", false},
      {"https://sub.app.tovrel.example/", false},
      {"https://app.tovrel.example./", false},
      {"https://tovrel.example/", false},
      {"https://app%2Etovrel.example/", true},  // decodes to the same host
      {"https://evil.example/https://app.tovrel.example/", false},
      {"https://evil.example/?https://app.tovrel.example/", false},
      {"https://app.tovrel.example@evil.example/", false},
      {"file:///app.tovrel.example/", false},
      {"not a url", false},
  };
  for (const AdmitCase& c : cases) {
    EXPECT_EQ(pattern->test(c.url), c.admitted) << c.url;
    if (const std::optional<url::Url> parsed = url::Url::parse(c.url)) {
      EXPECT_EQ(pattern->test(*parsed), c.admitted) << c.url << " as a parsed URL";
    }
  }
}

TEST(PermissionPattern, SecondHostIsItsOwnPattern) {
  const std::optional<UrlPattern> pattern = compile_permission_pattern("https://tovrel.example/*");
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->test("https://tovrel.example/download?os=linux"));
  EXPECT_FALSE(pattern->test("https://app.tovrel.example/"));
  EXPECT_FALSE(pattern->test("https://eviltovrel.example/"));
}

struct CompileRuleCase {
  const char* text;
  bool compiles;
  const char* pathname;
  const char* search;
  const char* hash;
};

TEST(PermissionPattern, WildcardsWhatTheTextLeavesUnsetOrEmpty) {
  const CompileRuleCase cases[] = {
      {"https://app.tovrel.example/*", true, "/*", "*", "*"},
      {"https://app.tovrel.example", true, "*", "*", "*"},
      {"https://app.tovrel.example/", true, "*", "*", "*"},
      {"https://app.tovrel.example/?#", true, "*", "*", "*"},
      {"https://app.tovrel.example?", true, "*", "*", "*"},
      {"https://app.tovrel.example/#top", true, "*", "*", "top"},
      {"https://app.tovrel.example/docs", true, "/docs", "*", "*"},
      {"https://app.tovrel.example/docs?lang=en", true, "/docs", "lang=en", "*"},
      {"https://app.tovrel.example/docs/*?", true, "/docs/*?", "*", "*"},  // "?" after "*" is its modifier
      {"https://app.tovrel.example/docs?#", true, "/docs", "*", "*"},
      {"/relative/*", false, "", "", ""},
      {"app.tovrel.example/*", false, "", "", ""},
      {"https://app.tovrel.example/(", false, "", "", ""},
      {"https://bad host/*", false, "", "", ""},
  };
  for (const CompileRuleCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<UrlPattern> p = compile_permission_pattern(c.text);
    ASSERT_EQ(p.has_value(), c.compiles);
    if (!p) continue;
    EXPECT_EQ(p->protocol(), "https");
    EXPECT_EQ(p->hostname(), "app.tovrel.example");
    EXPECT_EQ(p->port(), "");
    EXPECT_EQ(p->pathname(), c.pathname);
    EXPECT_EQ(p->search(), c.search);
    EXPECT_EQ(p->hash(), c.hash);
  }
}

TEST(PermissionPattern, DiffersFromThePlainConstructorOnlyWhereTheRuleSays) {
  // The plain constructor keeps "/" as the path and "" as the query, so
  // those patterns would admit the front page alone.
  const std::optional<UrlPattern> plain = UrlPattern::compile("https://app.tovrel.example/?");
  const std::optional<UrlPattern> permission = compile_permission_pattern("https://app.tovrel.example/?");
  ASSERT_TRUE(plain && permission);
  EXPECT_EQ(plain->pathname(), "/");
  EXPECT_EQ(plain->search(), "");
  EXPECT_FALSE(plain->test("https://app.tovrel.example/inbox"));
  EXPECT_FALSE(plain->test("https://app.tovrel.example/?q=1"));
  EXPECT_TRUE(permission->test("https://app.tovrel.example/inbox?q=1"));

  // A path of its own is kept as written.
  const std::optional<UrlPattern> docs = compile_permission_pattern("https://app.tovrel.example/docs");
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->test("https://app.tovrel.example/docs?page=2#intro"));
  EXPECT_FALSE(docs->test("https://app.tovrel.example/docs/deeper"));
}

struct HostnameCase {
  const char* pattern;
  std::optional<std::string> canonical;  // nothing: the pattern is refused
};

TEST(UrlPatternHostname, CanonicalizesThroughTheHostParser) {
  const HostnameCase cases[] = {
      {"EXAMPLE.com", "example.com"},
      {"caf\xC3\xA9.com", "xn--caf-dma.com"},
      {"bad\nhostname", "badhostname"},  // tabs and newlines are dropped first
      {"bad\thostname", "badhostname"},
      {"{:sub.}?Example.com", "{:sub.}?example.com"},
      {"[\\:\\:1]", "[\\:\\:1]"},
      {"[::1]", std::nullopt},  // unescaped, ":" starts a group name
      {"[\\:\\:AB\\::num]", "[\\:\\:ab\\::num]"},
      {"bad hostname", std::nullopt},
      {"bad%hostname", std::nullopt},  // "%" is a forbidden domain code point
      // The host ends where the hostname setter ends it; the rest is dropped.
      {"bad#hostname", "bad"},
      {"bad/hostname", "bad"},
      {"bad\\\\hostname", "bad"},  // an escaped backslash: "/" in a special URL
      {"bad\\?hostname", "bad"},
      {"ex{.com/}foo", "ex.com"},   // fixed text inside a group counts too
      {"#hostname", std::nullopt},  // nothing before the end: no host
      {"bad\\:hostname", std::nullopt},  // ":" fails the hostname setter
      {"xn--a", "xn--a"},  // ASCII: kept, though no valid A-label
      {"xn--a.\xC3\x9F", std::nullopt},  // not ASCII: UTS #46 refuses the label
  };
  for (const HostnameCase& c : cases) {
    UrlPatternInit init;
    init.hostname = c.pattern;
    const std::optional<UrlPattern> p = UrlPattern::compile(init);
    ASSERT_EQ(p.has_value(), c.canonical.has_value()) << c.pattern;
    if (p) {
      EXPECT_EQ(p->hostname(), *c.canonical) << c.pattern;
    }
  }
}

TEST(UrlPatternExec, ReportsGroupsInPatternOrderWithAbsentOnesEmpty) {
  const std::optional<UrlPattern> p = UrlPattern::compile("https://:sub.tovrel.example/users/:id/:tab?");
  ASSERT_TRUE(p);
  const auto r = p->exec("https://app.tovrel.example/users/42?x=1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->hostname.groups.size(), 1u);
  EXPECT_EQ(r->hostname.groups[0], std::make_pair(std::string("sub"), std::optional<std::string>("app")));
  ASSERT_EQ(r->pathname.groups.size(), 2u);
  EXPECT_EQ(r->pathname.groups[0], std::make_pair(std::string("id"), std::optional<std::string>("42")));
  EXPECT_EQ(r->pathname.groups[1].first, "tab");
  EXPECT_FALSE(r->pathname.groups[1].second);
  EXPECT_EQ(r->search.input, "x=1");
  ASSERT_EQ(r->inputs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(r->inputs[0]), "https://app.tovrel.example/users/42?x=1");

  // Matched against a parsed URL, the input is its serialization.
  const auto parsed = url::Url::parse("https://app.tovrel.example/users/7/files");
  ASSERT_TRUE(parsed);
  const auto from_url = p->exec(*parsed);
  ASSERT_TRUE(from_url);
  EXPECT_EQ(std::get<std::string>(from_url->inputs[0]), "https://app.tovrel.example/users/7/files");
  EXPECT_EQ(from_url->pathname.groups[1].second, std::optional<std::string>("files"));
}

TEST(UrlPattern, KnowsWhetherAnyComponentHasItsOwnRegexp) {
  const struct {
    const char* text;
    bool has;
  } cases[] = {
      {"https://app.tovrel.example/*", false},
      {"https://:sub.tovrel.example/users/:id", false},
      {"https://app.tovrel.example/users/:id(\\d+)", true},
      {"https://app.tovrel.example/*#(top|bottom)", true},
  };
  for (const auto& c : cases) {
    const std::optional<UrlPattern> p = UrlPattern::compile(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->has_regexp_groups(), c.has) << c.text;
  }
}

TEST(UrlPatternExec, RelativeInputResolvesAgainstItsBase) {
  const std::optional<UrlPattern> p = UrlPattern::compile("/docs/*", "https://app.tovrel.example");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->hostname(), "app.tovrel.example");
  EXPECT_TRUE(p->test("../docs/intro", "https://app.tovrel.example/a/b"));
  EXPECT_FALSE(p->test("/docs/intro", "not a url"));
  EXPECT_FALSE(p->test("/docs/intro"));  // relative with no base: no URL at all
}

TEST(UrlPatternExec, ManyThreadsShareOneCompiledPattern) {
  const std::optional<UrlPattern> shared = compile_permission_pattern("https://app.tovrel.example/*");
  ASSERT_TRUE(shared);
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const UrlPattern copy = *shared;
      for (int i = 0; i < 500; ++i) {
        if (!copy.test("https://app.tovrel.example/page/" + std::to_string(i))) ++wrong[t];
        if (copy.test("http://app.tovrel.example/page/" + std::to_string(i))) ++wrong[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(UrlPatternExec, SaysWhenTheExpressionGaveUp) {
  const std::optional<UrlPattern> p = UrlPattern::compile("https://x.example/((?:a|aa)+)");
  ASSERT_TRUE(p);
  const std::string a40 = std::string(40, 'a');
  const urlpattern::Execution gave_up = p->execute("https://x.example/" + a40 + "c");
  EXPECT_FALSE(gave_up.result);
  EXPECT_EQ(gave_up.reason, urlpattern::NoMatch::kBudget);
  EXPECT_FALSE(p->test("https://x.example/" + a40 + "c"));
  const urlpattern::Execution other_path = p->execute("https://x.example/b");
  EXPECT_FALSE(other_path.result);
  EXPECT_EQ(other_path.reason, urlpattern::NoMatch::kNoMatch);
  EXPECT_EQ(p->execute("https://y.example/" + a40 + "c").reason, urlpattern::NoMatch::kNoMatch);
  const urlpattern::Execution found = p->execute("https://x.example/" + a40);
  ASSERT_TRUE(found.result);
  EXPECT_EQ(found.result->pathname.groups.at(0).second, a40);
}

}  // namespace
