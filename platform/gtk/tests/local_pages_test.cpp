#include "gtk/local_pages.h"

#include <gtest/gtest.h>
#include <tovrel/settings.h>

#include "value/brotli.h"

namespace gtk_backend {
namespace {

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class LocalPages : public ::testing::Test {
 protected:
  void SetUp() override {
    html_ = value::brotli_compress(std::string_view("<p>hi</p>"));
    js_ = value::brotli_compress(std::string_view("export const a = 1;"));
    damaged_ = {1, 2, 3, 4, 5};
    shell::AssetTable::Files files;
    files["/index.html"] = html_;
    files["/app.js"] = js_;
    files["/broken.css"] = damaged_;
    shell::AssetTable::PageHashes pages;
    pages["/index.html"] = {{shell::PolicyDirective::Style, "'sha256-page'"}};
    context_.assets = shell::AssetTable(files, {{shell::PolicyDirective::Script, "'sha256-all'"}}, pages);
    context_.config.content_security_policy = "default-src 'none'; script-src 'self'; style-src 'self'";
  }
  std::vector<uint8_t> html_, js_, damaged_;
  shell::GeneratedContext context_;
};

TEST_F(LocalPages, HtmlComesWithItsPolicy) {
  LocalReply r = local_reply(context_, "localhost", "/index.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(text(r.body), "<p>hi</p>");
  ASSERT_TRUE(r.policy);
  EXPECT_EQ(*r.policy, "default-src 'none'; script-src 'self' 'sha256-all'; style-src 'self' 'sha256-page'");
}

TEST_F(LocalPages, OtherFilesHaveNoPolicy) {
  LocalReply r = local_reply(context_, "localhost", "/app.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(text(r.body), "export const a = 1;");
  EXPECT_FALSE(r.policy);
}

TEST_F(LocalPages, UnknownKeysAndHostsAreNotFound) {
  struct Case {
    const char* host;
    const char* path;
  };
  for (const auto& c : std::vector<Case>{{"localhost", "/INDEX.html"},
                                         {"localhost", "index.html"},
                                         {"localhost", "/"},
                                         {"localhost", "/index.html/"},
                                         {"other", "/index.html"},
                                         {"", "/index.html"}}) {
    LocalReply r = local_reply(context_, c.host, c.path);
    EXPECT_EQ(r.status, 404) << c.host << c.path;
    EXPECT_EQ(text(r.body), "not found");
    EXPECT_FALSE(r.policy);
  }
}

TEST_F(LocalPages, DamagedFileIsAnError) {
  EXPECT_EQ(local_reply(context_, "localhost", "/broken.css").status, 500);
}

TEST(LocalPageTypes, ByExtension) {
  EXPECT_EQ(content_type_for("/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/a.png"), "image/png");
  EXPECT_EQ(content_type_for("/a.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/a"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
}

TEST(LocalPageTypes, FirstPageAddress) {
  std::string scheme = tovrel::settings::kLocalPageScheme;
  EXPECT_EQ(local_page_url("index.html"), scheme + "://localhost/index.html");
  EXPECT_EQ(local_page_url("/index.html?x=1"), scheme + "://localhost/index.html?x=1");
}

}  // namespace
}  // namespace gtk_backend
