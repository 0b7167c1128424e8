#include "shell/context.h"

#include <gtest/gtest.h>

namespace {

using shell::AssetTable;
using shell::PolicyDirective;
using shell::PolicyHash;

const uint8_t kPage[] = {1, 2, 3};
const uint8_t kScript[] = {4, 5};

AssetTable table(std::vector<PolicyHash> global, AssetTable::PageHashes pages) {
  return AssetTable({{"/index.html", kPage}, {"/js/app.js", kScript}}, std::move(global), std::move(pages));
}

TEST(AssetTable, LookupsAreExact) {
  auto t = table({}, {});
  struct Case {
    const char* key;
    const uint8_t* data;
  };
  const std::vector<Case> cases = {
      {"/index.html", kPage},  {"/js/app.js", kScript}, {"/INDEX.HTML", nullptr}, {"index.html", nullptr},
      {"/index.html/", nullptr}, {"//index.html", nullptr}, {"/index.htm", nullptr}, {"", nullptr},
      {"/", nullptr},          {"/js/../index.html", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto found = t.get(c.key);
    ASSERT_EQ(found.has_value(), c.data != nullptr);
    if (found) {
      EXPECT_EQ(found->data(), c.data);  // referred to, not copied
    }
  }
}

TEST(AssetTable, ServedPolicyAddsHashesAfterExistingSources) {
  const std::string policy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:";
  struct Case {
    const char* what;
    std::vector<PolicyHash> global;
    AssetTable::PageHashes pages;
    const char* key;
    std::string served;
  };
  const std::vector<Case> cases = {
      {"no hashes", {}, {}, "/index.html", policy},
      {"one script hash",
       {{PolicyDirective::Script, "'sha256-A'"}},
       {{"/index.html", {}}},
       "/index.html",
       "default-src 'none'; script-src 'self' 'sha256-A'; style-src 'self'; img-src 'self' data:"},
      {"global first, then the page's, each to its directive",
       {{PolicyDirective::Script, "'sha256-A'"}, {PolicyDirective::Style, "'sha256-S'"}},
       {{"/index.html", {{PolicyDirective::Script, "'sha256-P'"}}}},
       "/index.html",
       "default-src 'none'; script-src 'self' 'sha256-A' 'sha256-P'; style-src 'self' 'sha256-S'; img-src 'self' data:"},
      {"another page's hashes stay out",
       {},
       {{"/other.html", {{PolicyDirective::Script, "'sha256-P'"}}}},
       "/index.html",
       policy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table(c.global, c.pages).served_policy(policy, c.key), c.served);
  }
  // A directive the policy lacks is added.
  EXPECT_EQ(table({{PolicyDirective::Style, "'sha256-S'"}}, {}).served_policy("default-src 'none'", "/index.html"),
            "default-src 'none'; style-src 'sha256-S'");
}

TEST(AssetTable, PageHashesForUnknownPageAreEmpty) {
  auto t = table({}, {{"/index.html", {{PolicyDirective::Script, "'x'"}}}});
  EXPECT_EQ(t.page_policy_hashes("/index.html").size(), 1u);
  EXPECT_TRUE(t.page_policy_hashes("/INDEX.HTML").empty());
}

}  // namespace
