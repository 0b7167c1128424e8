// The program's own URLs, and the setters it and URL Pattern rely on.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tovrel/settings.h>

#include "url/url.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

const std::string kApp = tovrel::settings::kAppHost;
const std::string kScheme = tovrel::settings::kDeepLinkScheme;

struct ParseCase {
  std::string input;
  std::string href;  // "" for failure
  std::string hostname;
  std::string port;
  std::string origin;
};

TEST(UrlParse, OwnCases) {
  const std::vector<ParseCase> cases = {
      // Special hosts are lower-cased and the default port dropped.
      {"https://" + upper(kApp) + ":443/x", "https://" + kApp + "/x", kApp, "", "https://" + kApp},
      {"https://" + kApp + ":8443/x", "https://" + kApp + ":8443/x", kApp, "8443",
       "https://" + kApp + ":8443"},
      {"HTTPS://" + kApp, "https://" + kApp + "/", kApp, "", "https://" + kApp},
      {"wss://" + kApp + ":443/", "wss://" + kApp + "/", kApp, "", "wss://" + kApp},
      {"http://" + kApp + ":443/", "http://" + kApp + ":443/", kApp, "443", "http://" + kApp + ":443"},
      // The own scheme is not special: its host is opaque and keeps its case.
      {upper(kScheme) + "://OPEN/x?y#z", kScheme + "://OPEN/x?y#z", "OPEN", "", "null"},
      {kScheme + "://open", kScheme + "://open", "open", "", "null"},
      // IPv6 literals are compressed.
      {"http://[::1]/", "http://[::1]/", "[::1]", "", "http://[::1]"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "[::1]", "8080",
       "http://[::1]:8080"},
      {"http://[::1/", "", "", "", ""},
      {"https://" + kApp + ":65536/", "", "", "", ""},
      {"https:///x", "https://x/", "x", "", "https://x"},
      {"https://", "", "", "", ""},
      {"x y:/", "", "", "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = url::Url::parse(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port_text(), c.port);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(UrlParse, RecordComponents) {
  const auto url = url::Url::parse("https://u:p@" + kApp + ":8443/a/b?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->host(), kApp);
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "f");
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->host_port(), kApp + ":8443");

  const auto bare = url::Url::parse("mailto:someone");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->has_opaque_path());
  EXPECT_EQ(bare->host(), std::nullopt);
  EXPECT_EQ(bare->password(), std::nullopt);
  EXPECT_EQ(bare->query(), std::nullopt);

  // An empty query and fragment are kept apart from none.
  const auto empty = url::Url::parse("https://" + kApp + "/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->href(), "https://" + kApp + "/?#");
}

TEST(UrlParse, RelativeToBase) {
  const std::string base = "https://" + kApp + "/dir/page?q#f";
  EXPECT_EQ(url::Url::parse("../up", base)->href(), "https://" + kApp + "/up");
  EXPECT_EQ(url::Url::parse("?other", base)->href(), "https://" + kApp + "/dir/page?other");
  EXPECT_EQ(url::Url::parse("//elsewhere.example/x", base)->href(), "https://elsewhere.example/x");
  EXPECT_FALSE(url::Url::parse("x", "not a url"));
  EXPECT_FALSE(url::Url::parse("x", *url::Url::parse("mailto:a")));
}

TEST(UrlParse, InvalidUtf8CountsAsReplacementCharacter) {
  const auto url = url::Url::parse("https://" + kApp + "/a\xFF" "b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/a%EF%BF%BDb");
}

struct PathCase {
  std::string path;
  std::string pathname;
};

TEST(UrlSetters, SetPathEncodesAndResolvesDots) {
  const std::vector<PathCase> cases = {
      {"/a b/c", "/a%20b/c"},
      {"/a/./b/../c", "/a/c"},
      {"/a/%2e%2E/b", "/b"},
      {"/x/..", "/"},
      {"/../../..", "/"},
      {"relative", "/relative"},
      {"/q?h#", "/q%3Fh%23"},  // no query or fragment starts inside a path
      {"/\xC3\xA4\"<>`{}", "/%C3%A4%22%3C%3E%60%7B%7D"},
      {"\\back\\slash", "/back/slash"},
      {"", "/"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = url::Url::parse("https://" + kApp + "/old?keep#frag");
    ASSERT_TRUE(url);
    url->set_path(c.path);
    EXPECT_EQ(url->pathname(), c.pathname);
    EXPECT_EQ(url->href(), "https://" + kApp + c.pathname + "?keep#frag");
  }
  // An opaque path stays as it is.
  auto opaque = url::Url::parse("mailto:a@b");
  opaque->set_path("/x");
  EXPECT_EQ(opaque->href(), "mailto:a@b");
  EXPECT_FALSE(opaque->set_pathname("/x"));
}

TEST(UrlSetters, SetQueryAndFragment) {
  auto url = url::Url::parse("https://" + kApp + "/p?old#f");
  ASSERT_TRUE(url);
  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "https://" + kApp + "/p#f");
  url->set_query("");
  EXPECT_EQ(url->href(), "https://" + kApp + "/p?#f");
  EXPECT_EQ(url->query(), "");
  url->set_query("a b#c'd");  // "'" is encoded in special URLs' queries only
  EXPECT_EQ(url->query(), "a%20b%23c%27d");
  url->set_fragment(std::nullopt);
  EXPECT_EQ(url->href(), "https://" + kApp + "/p?a%20b%23c%27d");
  url->set_fragment("x y");
  EXPECT_EQ(url->hash(), "#x%20y");

  auto own = url::Url::parse(kScheme + "://open/x");
  own->set_query("c'd");
  EXPECT_EQ(own->href(), kScheme + "://open/x?c'd");
}

TEST(UrlSetters, ApiSetters) {
  auto url = url::Url::parse("https://" + kApp + "/p");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->set_port("8443"));
  EXPECT_EQ(url->port_text(), "8443");
  EXPECT_TRUE(url->set_port("443"));  // the default port is dropped
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_TRUE(url->set_port("81x"));  // digits up to the first other character
  EXPECT_EQ(url->port(), 81);
  EXPECT_FALSE(url->set_port("65536"));
  EXPECT_EQ(url->port(), 81);
  EXPECT_TRUE(url->set_port(""));
  EXPECT_EQ(url->port(), std::nullopt);

  EXPECT_FALSE(url->set_protocol("foo"));  // special to non-special is refused
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_TRUE(url->set_protocol("HTTP"));
  EXPECT_EQ(url->href(), "http://" + kApp + "/p");

  EXPECT_TRUE(url->set_username("a b"));
  EXPECT_TRUE(url->set_password("p:w"));
  EXPECT_EQ(url->href(), "http://a%20b:p%3Aw@" + kApp + "/p");

  EXPECT_FALSE(url->set_hostname("x.example:1"));
  EXPECT_EQ(url->hostname(), kApp);
  EXPECT_TRUE(url->set_hostname("X.Example"));
  EXPECT_EQ(url->hostname(), "x.example");
  // A bad port after a good host keeps the host, as the Standard has it.
  EXPECT_FALSE(url->set_host("y.example:99999"));
  EXPECT_EQ(url->host_port(), "y.example");
  EXPECT_TRUE(url->set_host("z.example:8080"));
  EXPECT_EQ(url->host_port(), "z.example:8080");
  EXPECT_FALSE(url->set_host(""));

  EXPECT_TRUE(url->set_pathname("a/../b"));
  EXPECT_TRUE(url->set_search("?s"));
  EXPECT_TRUE(url->set_hash("#h"));
  EXPECT_EQ(url->href(), "http://a%20b:p%3Aw@z.example:8080/b?s#h");
  EXPECT_TRUE(url->set_search(""));
  EXPECT_TRUE(url->set_hash(""));
  EXPECT_EQ(url->href(), "http://a%20b:p%3Aw@z.example:8080/b");

  // file URLs carry no credentials or port.
  auto file = url::Url::parse("file:///tmp/x");
  EXPECT_FALSE(file->set_username("u"));
  EXPECT_FALSE(file->set_port("1"));
  EXPECT_TRUE(file->set_host("LOCALHOST"));
  EXPECT_EQ(file->href(), "file:///tmp/x");
}

TEST(UrlSetters, OpaquePathKeepsTrailingSpaceEncoded) {
  auto url = url::Url::parse("sc:path ?q");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "path%20");
  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "sc:path%20");
  EXPECT_EQ(url::Url::parse(url->href())->href(), url->href());
}

// Random inputs built from the characters the parser treats specially: every
// URL that parses, and every URL a setter leaves behind, serializes to an
// href that parses back to itself.
TEST(UrlParse, SerializationRoundTripsOnRandomInput) {
  const std::vector<std::string> pieces = {
      "http:", "https:", "file:", "sc:", "ws:", "/", "//", "\\", "?", "#", "@", ":", ".", "..",
      "%2e", "%", "%41", "[", "]", "::", "1", "0x", "255", "a", "B", "c:", "|", " ", "\t",
      "\x01", "\xC3\xA4", "\xFF", "xn--", "localhost", "=", "&", "'", "^"};
  std::mt19937 random(20240611);
  auto make = [&] {
    std::string s;
    const size_t n = random() % 12;
    for (size_t i = 0; i < n; ++i) s += pieces[random() % pieces.size()];
    return s;
  };
  const auto base = url::Url::parse("http://u:p@h.example:81/a/b?q#f");
  const auto file_base = url::Url::parse("file:///C:/d/e");
  auto check = [](const url::Url& u, const std::string& what) {
    const auto again = url::Url::parse(u.href());
    ASSERT_TRUE(again.has_value()) << what << " -> " << u.href();
    EXPECT_EQ(again->href(), u.href()) << what;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string input = make();
    const url::Url& b = (i % 2 == 0) ? *base : *file_base;
    auto u = (i % 3 == 0) ? url::Url::parse(input) : url::Url::parse(input, b);
    if (!u) continue;
    check(*u, input);
    const std::string value = make();
    switch (random() % 9) {
      case 0: u->set_protocol(value); break;
      case 1: u->set_username(value); break;
      case 2: u->set_password(value); break;
      case 3: u->set_host(value); break;
      case 4: u->set_hostname(value); break;
      case 5: u->set_port(value); break;
      case 6: u->set_pathname(value); break;
      case 7: u->set_search(value); break;
      default: u->set_hash(value); break;
    }
    check(*u, input + " then " + value);
  }
}

}  // namespace
