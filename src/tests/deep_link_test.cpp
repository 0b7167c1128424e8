// Links of the own scheme: what opens, what is dropped, and the event that
// carries later links.
#include <gtest/gtest.h>

#include "links/deep_link.h"
#include "tests/support.h"

namespace tovrel_test {
namespace {

const std::string kRoot = "https://app.tovrel.example";

std::vector<std::string> opened_calls(const std::string& target) {
  return {"navigate " + target, "unminimize", "show", "focus"};
}

class DeepLinkTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    main = main_window();
  }
  // The main window's calls for one link.
  std::vector<std::string> open(const std::string& link) {
    main->clear_calls();
    on_main([&] { tovrel::open_deep_link(t.app, link); });
    return main->calls();
  }
  std::shared_ptr<testing_backend::TestWindow> main;
};

TEST_F(DeepLinkTest, OpenDeepLink) {
  struct Case {
    std::string link;
    const char* target;  // where main goes; null: the link is dropped
  };
  const std::string prefix = "tovrel://open/";
  const Case cases[] = {
      {"tovrel://open/projects/42?tab=notes#top", "/projects/42?tab=notes"},
      {"tovrel://open", "/"},
      {"tovrel://open/", "/"},
      {"TOVREL://open/x", "/x"},
      {"tovrel://open/x?", "/x?"},
      {"tovrel://open/x#only-a-fragment", "/x"},
      {"tovrel://OPEN/x", nullptr},
      {"tovrel://Open/x", nullptr},
      {"tovrel://other/x", nullptr},
      {"tovrel://user@open/x", nullptr},
      {"tovrel://user:secret@open/x", nullptr},
      {"tovrel://:secret@open/x", nullptr},
      {"tovrel://open:8080/x", nullptr},
      {"tovrel://open:0/x", nullptr},
      {"tovrel:open/x", nullptr},
      {"tovrel:/open/x", nullptr},
      {"https://app.tovrel.example/x", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
      // Reserved first segments, however they are written.
      {"tovrel://open/api", nullptr},
      {"tovrel://open/api/v1/users", nullptr},
      {"tovrel://open/API", nullptr},
      {"tovrel://open/Admin", nullptr},
      {"tovrel://open/restate/x", nullptr},
      {"tovrel://open/.well-known/security.txt", nullptr},
      {"tovrel://open/%61pi", nullptr},
      {"tovrel://open/%41PI", nullptr},
      {"tovrel://open//admin", nullptr},
      {"tovrel://open///api/x", nullptr},
      {"tovrel://open/apis", "/apis"},
      {"tovrel://open/admins", "/admins"},
      {"tovrel://open/admin2", "/admin2"},
      {"tovrel://open/api.json", "/api.json"},
      {"tovrel://open/x/api", "/x/api"},
      // Percent-decoding.
      {"tovrel://open/a%4", nullptr},
      {"tovrel://open/a%", nullptr},
      {"tovrel://open/%zz", nullptr},
      {"tovrel://open/%+1", nullptr},
      {"tovrel://open/a%00b", nullptr},
      {"tovrel://open/%7F", nullptr},
      {"tovrel://open/%C2%80", nullptr},
      {"tovrel://open/%C2%9F", nullptr},
      {"tovrel://open/%5C", nullptr},
      {"tovrel://open/%FF", nullptr},
      {"tovrel://open/%C3", nullptr},
      {"tovrel://open/%C2%A0", "/%C2%A0"},
      {"tovrel://open/caf%C3%A9", "/caf%C3%A9"},
      // Dot segments: those the parser sees are resolved first, those that
      // only appear after decoding are refused.
      {"tovrel://open/a%2F..%2Fb", nullptr},
      {"tovrel://open/..%2Fb", nullptr},
      {"tovrel://open/a/../b", "/b"},
      {"tovrel://open/a/%2e%2e/b", "/b"},
      {"tovrel://open/a/.../b", "/a/.../b"},
      // An encoded slash is tested decoded and opened encoded.
      {"tovrel://open/a%2Fapi", "/a%2Fapi"},
      {"tovrel://open/api%2Fx", nullptr},
  };
  for (const auto& c : cases) {
    auto calls = open(c.link);
    if (c.target)
      EXPECT_EQ(calls, opened_calls(kRoot + c.target)) << c.link;
    else
      EXPECT_TRUE(calls.empty()) << c.link;
  }
}

TEST_F(DeepLinkTest, LengthBound) {
  const std::string prefix = "tovrel://open/";
  const std::string at_limit = prefix + std::string(8192 - prefix.size(), 'a');
  const std::string over_limit = prefix + std::string(8193 - prefix.size(), 'a');
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_EQ(open(at_limit), opened_calls(kRoot + "/" + std::string(8192 - prefix.size(), 'a')));
  EXPECT_TRUE(open(over_limit).empty());
}

TEST_F(DeepLinkTest, WithoutMainNothingHappens) {
  rebuild({});
  on_main([&] { tovrel::open_deep_link(t.app, "tovrel://open/projects"); });
  EXPECT_EQ(t.backend->window("main"), nullptr);
}

TEST(DecodeLinkPath, Table) {
  struct Case {
    const char* url;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"tovrel://open", "/"},
      {"tovrel://open/", "/"},
      {"tovrel://open/projects/42", "/projects/42"},
      {"tovrel://open/a%2Fb", "/a/b"},
      {"tovrel://open/a%2fb", "/a/b"},
      {"tovrel://open/%C2%A0", "/\u00A0"},
      {"tovrel://open/caf%c3%a9", "/caf\u00E9"},
      {"tovrel://open/%F0%9F%98%80", "/\U0001F600"},
      {"tovrel://open/a.../b", "/a.../b"},
      {"tovrel://open/./x", "/x"},
      {"https://app.tovrel.example/auth%2Fverify", "/auth/verify"},
      {"tovrel://open/%00", std::nullopt},
      {"tovrel://open/%1F", std::nullopt},
      {"tovrel://open/%7F", std::nullopt},
      {"tovrel://open/%C2%80", std::nullopt},
      {"tovrel://open/%C2%9F", std::nullopt},
      {"tovrel://open/%5C", std::nullopt},
      {"tovrel://open/%FF", std::nullopt},
      {"tovrel://open/%C0%AF", std::nullopt},  // an overlong "/"
      {"tovrel://open/%ED%A0%80", std::nullopt},  // a surrogate
      {"tovrel://open/a%4", std::nullopt},
      {"tovrel://open/a%", std::nullopt},
      {"tovrel://open/%4g", std::nullopt},
      {"tovrel://open/%+1", std::nullopt},
      {"tovrel://open/a%2F..%2Fb", std::nullopt},
      {"tovrel://open/a%2F..", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = url::Url::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(tovrel::decode_link_path(*u), c.decoded) << c.url << " path " << u->path();
  }
}

TEST(FirstPathSegment, TableWithReservedCheck) {
  struct Case {
    const char* decoded;
    std::optional<std::string> first;
    bool reserved;
  };
  const Case cases[] = {
      {"", std::nullopt, false},
      {"/", std::nullopt, false},
      {"///", std::nullopt, false},
      {"/API/x", "api", true},
      {"//Admin", "admin", true},
      {"/.Well-Known/x", ".well-known", true},
      {"/reState", "restate", true},
      {"/apis", "apis", false},
      {"/\u00C4pi", "\u00C4pi", false},  // only ASCII letters are lowered
      {"/x/api", "x", false},
  };
  for (const auto& c : cases) {
    auto first = tovrel::first_path_segment(c.decoded);
    EXPECT_EQ(first, c.first) << c.decoded;
    EXPECT_EQ(tovrel::is_reserved_segment(first), c.reserved) << c.decoded;
  }
}

TEST_F(DeepLinkTest, DeepLinkEvent) {
  struct Case {
    std::string payload;
    std::vector<const char*> targets;  // in order
  };
  const Case cases[] = {
      {R"(["tovrel://open/a","tovrel://open/b"])", {"/a", "/b"}},
      {" \n\t[\"tovrel://open/a\"]\r\n ", {"/a"}},
      {R"(["tovrel://open/a","not a url"])", {}},
      {R"(["not a url","tovrel://open/a"])", {}},
      {R"(["tovrel://open/a",5])", {}},
      {R"(["tovrel://open/a",null])", {}},
      {R"([])", {}},
      {R"(["tovrel://open/a"] x)", {}},
      {R"(["tovrel://open/a"]])", {}},
      {R"({"url":"tovrel://open/a"})", {}},
      {R"("tovrel://open/a")", {}},
      {"", {}},
      {"\xEF\xBB\xBF[\"tovrel://open/a\"]", {}},
      {R"(["tovrel://open/a"] /* note */)", {}},
      {R"(["tovrel://open/a",])", {}},
      // A good URL that is no own-scheme link is only skipped.
      {R"(["https://example.org/","tovrel://open/b"])", {"/b"}},
      {R"(["tovrel://open/api","tovrel://open/c"])", {"/c"}},
  };
  for (const auto& c : cases) {
    main->clear_calls();
    on_main([&] { tovrel::handle_deep_link_event(t.app, c.payload); });
    std::vector<std::string> expected;
    for (const char* target : c.targets)
      for (auto& call : opened_calls(kRoot + target)) expected.push_back(call);
    EXPECT_EQ(main->calls(), expected) << c.payload;
  }
}

// The bound applies to the serialized text, which percent-encoding makes
// longer than the payload's string.
TEST_F(DeepLinkTest, DeepLinkEventBoundsTheSerializedText) {
  std::string accented;
  for (int i = 0; i < 2000; ++i) accented += "\u00E9";
  const std::string link = "tovrel://open/" + accented;
  ASSERT_LT(link.size(), 8192u);
  main->clear_calls();
  on_main([&] { tovrel::handle_deep_link_event(t.app, "[\"" + link + "\"]"); });
  EXPECT_TRUE(main->calls().empty());
}

}  // namespace
}  // namespace tovrel_test
