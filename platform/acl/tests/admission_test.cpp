#include "acl/admission.h"

#include <gtest/gtest.h>

#include "acl/capability.h"

namespace {

using acl::Admitted;
using acl::Refused;

acl::CallerOrigin remote(const char* href) {
  auto u = url::Url::parse(href);
  EXPECT_TRUE(u) << href;
  return acl::Remote{*u};
}

acl::PermissionTables fill(const acl::TablesSpec& spec) {
  auto r = acl::fill_tables(spec);
  if (auto* f = std::get_if<acl::Failure>(&r)) ADD_FAILURE() << f->message;
  return std::get<acl::PermissionTables>(std::move(r));
}

// Grants "granted" to local pages in "main" and to https://a.example in any
// "tool-*" web view; denies "denied" to remote pages while also granting it.
acl::TablesSpec spec(bool own_manifest) {
  acl::TablesSpec s;
  s.has_own_manifest = own_manifest;
  s.grants["granted"] = {
      {std::nullopt, {"main"}, {}, std::nullopt},
      {"https://a.example/*", {}, {"tool-*"}, std::nullopt},
  };
  s.grants["denied"] = {
      {std::nullopt, {"main"}, {}, std::nullopt},
      {"https://a.example/*", {"main"}, {}, std::nullopt},
  };
  s.denials["denied"] = {{"https://a.example/*", {"*"}, {}, std::nullopt}};
  return s;
}

struct Case {
  const char* what;
  bool own_manifest;
  const char* command;
  const char* window;
  const char* webview;
  acl::CallerOrigin origin;
  int admitted_grants;  // -1: refused
};

TEST(Admission, FollowsTheTables) {
  const std::vector<Case> cases = {
      {"local page in main", true, "granted", "main", "main", acl::Local{}, 1},
      {"local page elsewhere", true, "granted", "other", "main", acl::Local{}, -1},
      {"remote through its web view label", true, "granted", "any", "tool-1", remote("https://a.example/p"), 1},
      {"remote, web view label unmatched", true, "granted", "main", "main", remote("https://a.example/p"), -1},
      {"remote host not in the pattern", true, "granted", "any", "tool-1", remote("https://b.example/"), -1},
      {"a denial covers the remote page", true, "denied", "main", "main", remote("https://a.example/"), -1},
      {"a denial for remote pages leaves local ones", true, "denied", "main", "main", acl::Local{}, 1},
      // Nothing selected: with the program's own manifest, always refused.
      {"own manifest: unlisted own command", true, "unlisted", "main", "main", acl::Local{}, -1},
      // Without it, only a plugin command or a remote page is refused.
      {"no own manifest: unlisted command from a local page", false, "unlisted", "main", "main",
       acl::Local{}, 0},
      {"no own manifest: plugin command", false, "plugin:x|y", "main", "main", acl::Local{}, -1},
      {"no own manifest: remote page", false, "unlisted", "main", "main", remote("https://a.example/"), -1},
      {"no own manifest: granted command, window unmatched", false, "granted", "other", "x", acl::Local{}, 0},
  };
  const auto with_own = fill(spec(true));
  const auto without_own = fill(spec(false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = acl::admit(c.own_manifest ? with_own : without_own, c.command, c.window, c.webview, c.origin);
    if (c.admitted_grants < 0) {
      ASSERT_TRUE(std::holds_alternative<Refused>(result));
      EXPECT_EQ(std::get<Refused>(result).message, std::string("Command ") + c.command + " not allowed by ACL");
    } else {
      ASSERT_TRUE(std::holds_alternative<Admitted>(result)) << std::get<Refused>(result).message;
      EXPECT_EQ(std::get<Admitted>(result).size(), static_cast<size_t>(c.admitted_grants));
    }
  }
}

// "(a|aa)+" followed by a character it cannot meet backtracks
// exponentially: on forty a's the pattern gives up rather than answer.
// Giving up must never widen what a page may do.
TEST(Admission, APatternThatGivesUpRefuses) {
  const std::string undecidable = "https://a.example/" + std::string(40, 'a') + "c";
  acl::TablesSpec s;
  s.has_own_manifest = true;
  s.grants["by-grant"] = {{"https://a.example/((?:a|aa)+)", {"main"}, {}, std::nullopt}};
  s.grants["by-denial"] = {{"https://a.example/*", {"main"}, {}, std::nullopt}};
  s.denials["by-denial"] = {{"https://a.example/((?:a|aa)+)b", {"*"}, {}, std::nullopt}};
  const auto tables = fill(s);
  struct Row {
    const char* command;
    std::string href;
    bool admitted;
  };
  const Row rows[] = {
      {"by-grant", "https://a.example/aaaa", true},     // decided: the grant applies
      {"by-grant", undecidable, false},                 // undecided: no grant
      {"by-denial", "https://a.example/aac", true},     // decided: the denial does not apply
      {"by-denial", undecidable, false},                // undecided: the denial applies
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.command) + " " + r.href);
    const auto result = acl::admit(tables, r.command, "main", "main", remote(r.href.c_str()));
    EXPECT_EQ(std::holds_alternative<Admitted>(result), r.admitted);
  }
}

TEST(Admission, SelectsEveryMatchingGrantInOrder) {
  acl::TablesSpec s;
  s.has_own_manifest = true;
  s.grants["cmd"] = {
      {"https://a.example/*", {"main"}, {}, std::nullopt},
      {std::nullopt, {"main"}, {}, std::nullopt},
      {"https://*.example/*", {"m*"}, {}, uint64_t{7}},
  };
  auto tables = fill(s);
  auto result = acl::admit(tables, "cmd", "main", "main", remote("https://a.example/x"));
  ASSERT_TRUE(std::holds_alternative<Admitted>(result));
  const auto& grants = std::get<Admitted>(result);
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0], &tables.grants.at("cmd")[0]);
  EXPECT_EQ(grants[1], &tables.grants.at("cmd")[2]);
  EXPECT_EQ(grants[1]->scope_id, 7u);
}

TEST(FillTables, CompilesPatternsOnceAndKeepsTheirText) {
  auto tables = fill(spec(true));
  const auto& grant = tables.grants.at("granted")[1];
  const auto* origin = std::get_if<acl::RemoteOrigin>(&grant.allowed_origin);
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->pattern_text, "https://a.example/*");
  ASSERT_TRUE(origin->pattern);
  ASSERT_EQ(grant.webview_patterns.size(), 1u);
  EXPECT_EQ(grant.webview_patterns[0].text(), "tool-*");
  EXPECT_TRUE(std::holds_alternative<acl::LocalPages>(tables.grants.at("granted")[0].allowed_origin));
  // The platform's manifests are always there.
  EXPECT_TRUE(tables.manifests.count("core:window"));
  EXPECT_TRUE(tables.manifests.count("notification"));
}

TEST(FillTables, FailsOnAPatternThatDoesNotCompile) {
  struct Case {
    const char* what;
    acl::GrantSpec grant;
  };
  const std::vector<Case> cases = {
      {"URL pattern", {"https://a.example/(", {"main"}, {}, std::nullopt}},
      {"window pattern", {std::nullopt, {std::string("ma\0in", 5)}, {}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    acl::TablesSpec s;
    s.grants["cmd"] = {c.grant};
    auto r = acl::fill_tables(s);
    ASSERT_TRUE(std::holds_alternative<acl::Failure>(r));
    EXPECT_NE(std::get<acl::Failure>(r).message.find("cmd"), std::string::npos);
  }
  acl::TablesSpec twice;
  twice.manifests["core:window"] = {};
  EXPECT_TRUE(std::holds_alternative<acl::Failure>(acl::fill_tables(twice)));
}

}  // namespace
