// The own-page test and the main window's navigation, new-window and
// download answers.
#include <gtest/gtest.h>

#include "origin/own_hosts.h"
#include "policies/policies.h"
#include "tests/support.h"

namespace tovrel_test {
namespace {

using shell::NavigationAnswer;
using shell::NewWindowAnswer;

url::Url parse(const std::string& text) {
  auto u = url::Url::parse(text);
  if (!u) throw std::runtime_error("not a URL in the test: " + text);
  return *u;
}

TEST(IsOwnPage, Table) {
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"https://app.tovrel.example/", true},
      {"https://tovrel.example/projects?x=1#y", true},
      {"https://app.tovrel.example:443/", true},  // the default port is dropped
      {"https://app.tovrel.example:8443/", false},
      {"https://user@app.tovrel.example/", false},
      {"https://user:secret@app.tovrel.example/", false},
      {"https://:secret@app.tovrel.example/", false},
      {"https://APP.TOVREL.EXAMPLE/", true},
      {"https://App.Tovrel.Example/x", true},
      {"https://app.tovrel.example./", false},  // trailing dot: another host
      {"https://www.app.tovrel.example/", false},
      {"https://app.tovrel.example.evil.example/", false},
      {"https://evil.example/", false},
      {"http://app.tovrel.example/", false},
      {"wss://app.tovrel.example/", false},
      {"blob:https://app.tovrel.example/uuid", false},
      {"https://127.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tovrel::is_own_page(parse(c.url)), c.own) << c.url;
}

class PoliciesTest : public ProgramTest {};

TEST_F(PoliciesTest, NavigationPolicy) {
  struct Case {
    const char* url;
    NavigationAnswer answer;
    bool handed_to_system;
  };
  const auto Load = NavigationAnswer::Load;
  const auto Refuse = NavigationAnswer::Refuse;
  const Case cases[] = {
      {"https://app.tovrel.example/", Load, false},
      {"https://any.example:8443/x?y", Load, false},
      {"http://localhost:5173/", Load, false},
      {"http://127.0.0.1:8080/some/path?q=1", Load, false},
      {"http://[::1]:3000/", Load, false},
      {"http://shell.localhost/index.html", Load, false},
      {"http://192.168.0.1/", Refuse, false},
      {"http://app.tovrel.example/", Refuse, false},
      {"http://localhost.evil.example/", Refuse, false},
      {"about:blank", Load, false},
      {"about:srcdoc", Load, false},
      {"about:blank#top", Refuse, false},
      {"about:blank?x", Refuse, false},
      {"about:config", Refuse, false},
      {"blob:https://app.tovrel.example/6f1c", Load, false},
      {"blob:https://tovrel.example/6f1c", Load, false},
      {"blob:https://other.example/6f1c", Refuse, false},
      {"blob:http://app.tovrel.example/6f1c", Refuse, false},
      {"blob:nothing-here", Refuse, false},
      {"shell://localhost/index.html", Load, false},
      {"tel:+385123456", Refuse, true},
      {"sms:+385123456", Refuse, true},
      {"mailto:someone@example.org", Refuse, true},
      {"file:///etc/passwd", Refuse, false},
      {"data:text/html,hello", Refuse, false},
      {"javascript:alert(1)", Refuse, false},
      {"ws://localhost/", Refuse, false},
      {"ftp://localhost/", Refuse, false},
      {"tovrel://open/projects", Refuse, false},
  };
  for (const auto& c : cases) {
    size_t before = t.opener->opened().size();
    url::Url u = parse(c.url);
    EXPECT_EQ(tovrel::navigation_policy(t.app, u), c.answer) << c.url;
    auto opened = t.opener->opened();
    if (c.handed_to_system) {
      ASSERT_EQ(opened.size(), before + 1) << c.url;
      EXPECT_EQ(opened.back(), u.href());
    } else {
      EXPECT_EQ(opened.size(), before) << c.url;
    }
  }
}

TEST_F(PoliciesTest, NavigationPolicyDropsOpenerErrors) {
  t.opener->fail = "no handler for sms";
  EXPECT_EQ(tovrel::navigation_policy(t.app, parse("sms:+1")), NavigationAnswer::Refuse);
}

TEST_F(PoliciesTest, NewWindow) {
  struct Case {
    const char* url;
    bool main_present;
    const char* navigates;  // main's navigation, or null
    const char* opens;      // handed to the system, or null
  };
  const Case cases[] = {
      {"https://app.tovrel.example/x", true, "https://app.tovrel.example/x", nullptr},
      {"HTTPS://APP.TOVREL.EXAMPLE/x", true, "https://app.tovrel.example/x", nullptr},
      {"https://tovrel.example/", true, "https://tovrel.example/", nullptr},
      {"https://app.tovrel.example/x", false, nullptr, nullptr},
      {"https://app.tovrel.example:8443/", true, nullptr, "https://app.tovrel.example:8443/"},
      {"https://other.example/", true, nullptr, "https://other.example/"},
      {"https://other.example/", false, nullptr, "https://other.example/"},
      {"http://localhost:5173/", true, nullptr, "http://localhost:5173/"},
      {"http://app.tovrel.example/", true, nullptr, "http://app.tovrel.example/"},
      {"tel:+1", true, nullptr, "tel:+1"},
      {"mailto:a@example.org", true, nullptr, "mailto:a@example.org"},
      {"sms:+1", true, nullptr, nullptr},
      {"file:///tmp/x", true, nullptr, nullptr},
      {"about:blank", true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    rebuild({});
    std::shared_ptr<testing_backend::TestWindow> main;
    if (c.main_present) main = main_window();
    NewWindowAnswer answer;
    on_main([&] { answer = tovrel::handle_new_window(t.app, parse(c.url), shell::NewWindowFeatures{}); });
    EXPECT_EQ(answer, NewWindowAnswer::Deny) << c.url;
    if (main) {
      std::vector<std::string> expected;
      if (c.navigates) expected.push_back(std::string("navigate ") + c.navigates);
      EXPECT_EQ(main->calls(), expected) << c.url;
    }
    std::vector<std::string> expected_opened;
    if (c.opens) expected_opened.push_back(c.opens);
    EXPECT_EQ(t.opener->opened(), expected_opened) << c.url;
  }
}

// Downloads: requests remember the proposed destination by URL text; the
// finish reveals the event's path, else the remembered one.
class DownloadsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    dir = home->root() / "downloads";
    fs::create_directories(dir);
  }
  fs::path file(const std::string& name) {
    fs::path p = dir / name;
    write_file(p, "content");
    return p;
  }
  // A URL no other test uses: the map lives for the whole process.
  std::string fresh_url(const std::string& name) {
    return "https://app.tovrel.example/files/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "/" + name;
  }
  bool request(const std::string& u, const fs::path& destination) {
    return tovrel::handle_download(t.app, shell::DownloadRequested{parse(u), destination.string()});
  }
  bool finish(const std::string& u, std::optional<fs::path> path, bool success) {
    std::optional<std::string> p;
    if (path) p = path->string();
    return tovrel::handle_download(t.app, shell::DownloadFinished{parse(u), p, success});
  }
  bool remembered(const std::string& u) {
    auto [downloads, lock] = tovrel::downloads_lock();
    return downloads.by_url.count(parse(u).href()) != 0;
  }
  fs::path dir;
};

TEST_F(DownloadsTest, SecondRequestForTheSameUrlWins) {
  const std::string u = fresh_url("report.pdf");
  EXPECT_TRUE(request(u, file("first.pdf")));
  EXPECT_TRUE(request(u, file("second.pdf")));
  EXPECT_TRUE(finish(u, std::nullopt, true));
  EXPECT_EQ(t.opener->revealed(), std::vector<std::string>{fs::canonical(dir / "second.pdf").string()});
  EXPECT_FALSE(remembered(u));
}

TEST_F(DownloadsTest, FailedDownloadRevealsNothingAndForgetsTheEntry) {
  const std::string u = fresh_url("broken.zip");
  request(u, file("broken.zip"));
  EXPECT_TRUE(finish(u, dir / "broken.zip", false));
  EXPECT_TRUE(t.opener->revealed().empty());
  EXPECT_FALSE(remembered(u));
  // The entry is gone: a later finish without a path has nothing to show.
  EXPECT_TRUE(finish(u, std::nullopt, true));
  EXPECT_TRUE(t.opener->revealed().empty());
}

TEST_F(DownloadsTest, UnknownUrl) {
  EXPECT_TRUE(finish(fresh_url("never-requested-a"), std::nullopt, true));
  EXPECT_TRUE(t.opener->revealed().empty());
  EXPECT_TRUE(finish(fresh_url("never-requested-b"), file("given.txt"), true));
  EXPECT_EQ(t.opener->revealed(), std::vector<std::string>{fs::canonical(dir / "given.txt").string()});
}

TEST_F(DownloadsTest, EventPathBeatsTheRememberedOne) {
  const std::string u = fresh_url("both");
  request(u, file("proposed.txt"));
  finish(u, file("actual.txt"), true);
  EXPECT_EQ(t.opener->revealed(), std::vector<std::string>{fs::canonical(dir / "actual.txt").string()});
}

TEST_F(DownloadsTest, RemovedFileRevealsNothing) {
  const std::string u = fresh_url("gone.txt");
  fs::path p = file("gone.txt");
  request(u, p);
  fs::remove(p);
  EXPECT_TRUE(finish(u, std::nullopt, true));
  EXPECT_TRUE(finish(fresh_url("gone-too"), p, true));
  EXPECT_TRUE(t.opener->revealed().empty());
}

TEST_F(DownloadsTest, RevealsTheCanonicalPath) {
  const std::string u = fresh_url("linked");
  fs::path target = file("target.txt");
  fs::create_directories(dir / "sub");
  fs::create_symlink(target, dir / "sub" / "link.txt");
  finish(u, dir / "sub" / ".." / "sub" / "link.txt", true);
  EXPECT_EQ(t.opener->revealed(), std::vector<std::string>{fs::canonical(target).string()});
}

TEST_F(DownloadsTest, RevealErrorIsDropped) {
  t.opener->fail = "no file manager";
  EXPECT_TRUE(finish(fresh_url("x"), file("x.txt"), true));
}

}  // namespace
}  // namespace tovrel_test
