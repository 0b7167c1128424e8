// The page commands open_external and set_badge, on their own and behind the
// shell's permission check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "shell/app_core.h"
#include "tests/support.h"

namespace tovrel_test {
namespace {

using nlohmann::json;

// What the page's promise got.
struct Reply {
  bool answered = false;
  bool ok = false;
  json value;
};

class CommandsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    main = main_window();
  }

  static shell::CallerOrigin own_origin(const std::string& page = "https://app.tovrel.example/projects/42") {
    shell::CallerOrigin origin;
    origin.url = url::Url::parse(page);
    return origin;
  }

  shell::CommandCall make_call(const std::string& command, json args, const std::string& label = "main",
                               shell::CallerOrigin origin = own_origin()) {
    shell::Window window;
    if (auto w = t.app.get_window(label)) window = *w;
    return shell::CommandCall(command, std::move(args), window, label, std::move(origin),
                              [this](bool ok, const json& value) {
                                reply.answered = true;
                                reply.ok = ok;
                                reply.value = value;
                              });
  }

  // A call only for asking the shell's argument reader; it answers nobody.
  shell::CommandCall make_probe(const std::string& command, json args) {
    return shell::CommandCall(command, std::move(args), shell::Window(), "main", own_origin(), {});
  }

  // Straight to the program's handler, as the shell hands it an admitted call.
  bool handle(const std::string& command, json args) {
    reply = {};
    bool handled = false;
    on_main([&] {
      shell::CommandCall call = make_call(command, std::move(args));
      call.set_app_core(t.app.core());
      handled = tovrel::handle_own_command(call);
      if (!handled) {
        EXPECT_FALSE(call.answered());
      }
    });
    return handled;
  }

  // Through the shell's dispatcher: permission check first.
  void dispatch(const std::string& command, json args, const std::string& label, shell::CallerOrigin origin) {
    reply = {};
    on_main([&] { t.app.core()->dispatch_command(make_call(command, std::move(args), label, std::move(origin))); });
  }

  std::string error_text() const { return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump(); }

  std::shared_ptr<testing_backend::TestWindow> main;
  Reply reply;
};

std::string url_of_length(size_t n) {
  std::string u = "https://example.org/";
  u.append(n - u.size(), 'a');
  return u;
}

TEST_F(CommandsTest, OpenExternal) {
  struct Case {
    json url;
    const char* opened;  // what the system was handed; null: nothing
    const char* error;   // the rejection; null: resolved
  };
  const std::string at_limit = url_of_length(8192);
  const std::string over_limit = url_of_length(8193);
  const Case cases[] = {
      {at_limit, at_limit.c_str(), nullptr},
      {over_limit, nullptr, "refused"},
      {"HTTPS://APP.TOVREL.EXAMPLE", "https://app.tovrel.example/", nullptr},
      {"HTTP://Example.ORG:80/a b", "http://example.org/a%20b", nullptr},
      {"https://app.tovrel.example:8443/x?y#z", "https://app.tovrel.example:8443/x?y#z", nullptr},
      {"mailto:someone@example.org", "mailto:someone@example.org", nullptr},
      {"tel:+385123456", "tel:+385123456", nullptr},
      {"sms:+385123456", nullptr, "refused"},
      {"file:///etc/passwd", nullptr, "refused"},
      {"javascript:alert(1)", nullptr, "refused"},
      {"ftp://example.org/", nullptr, "refused"},
      {"tovrel://open/x", nullptr, "refused"},
      {"", nullptr, "refused"},
      {"/relative/path", nullptr, "refused"},
      {"relative", nullptr, "refused"},
  };
  for (const auto& c : cases) {
    size_t before = t.opener->opened().size();
    EXPECT_TRUE(handle("open_external", json{{"url", c.url}}));
    ASSERT_TRUE(reply.answered);
    const std::string shown = c.url.get<std::string>().substr(0, 60);
    if (c.error) {
      EXPECT_FALSE(reply.ok) << shown;
      EXPECT_EQ(error_text(), c.error) << shown;
      EXPECT_EQ(t.opener->opened().size(), before) << shown;
    } else {
      EXPECT_TRUE(reply.ok) << shown;
      EXPECT_TRUE(reply.value.is_null()) << shown;
      ASSERT_EQ(t.opener->opened().size(), before + 1) << shown;
      EXPECT_EQ(t.opener->opened().back(), c.opened) << shown;
    }
  }
}

TEST_F(CommandsTest, OpenExternalArgumentErrorsAreTheShells) {
  const json bad_args[] = {json{{"url", 5}}, json{{"url", nullptr}}, json::object(), json{{"href", "https://x/"}}};
  for (const auto& args : bad_args) {
    EXPECT_TRUE(handle("open_external", args));
    ASSERT_TRUE(reply.answered);
    EXPECT_FALSE(reply.ok);
    // The same text the shell's argument reader gives.
    shell::CommandCall probe = make_probe("open_external", args);
    EXPECT_EQ(error_text(), probe.arg_string("url").error().message) << args.dump();
    EXPECT_NE(error_text(), "refused");
  }
  EXPECT_TRUE(t.opener->opened().empty());
}

TEST_F(CommandsTest, OpenExternalGivesTheOpenersError) {
  t.opener->fail = "no application knows mailto";
  EXPECT_TRUE(handle("open_external", json{{"url", "mailto:a@example.org"}}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(error_text(), "no application knows mailto");
}

TEST_F(CommandsTest, SetBadge) {
  struct Case {
    const char* args;   // JSON text, as the page sent it
    const char* badge;  // the window's badge call; null: none
    const char* error;  // "bad_arguments", "shell" for the argument reader's text, or null
  };
  const Case cases[] = {
      {R"({"count":99999})", "badge 99999", nullptr},
      {R"({"count":1})", "badge 1", nullptr},
      {R"({"count":0})", "badge none", nullptr},
      {R"({"count":100000})", nullptr, "bad_arguments"},
      {R"({"count":-1})", nullptr, "bad_arguments"},
      {R"({"count":-9223372036854775808})", nullptr, "bad_arguments"},
      {R"({"count":2.5})", nullptr, "shell"},
      {R"({"count":5.0})", nullptr, "shell"},
      {R"({"count":1e3})", nullptr, "shell"},
      {R"({"count":"5"})", nullptr, "shell"},
      {R"({"count":null})", nullptr, "shell"},
      {R"({"count":9223372036854775808})", nullptr, "shell"},
      {R"({})", nullptr, "shell"},
  };
  for (const auto& c : cases) {
    main->clear_calls();
    json args = json::parse(c.args);
    EXPECT_TRUE(handle("set_badge", args));
    ASSERT_TRUE(reply.answered) << c.args;
    if (c.badge) {
      EXPECT_TRUE(reply.ok) << c.args;
      EXPECT_EQ(main->calls(), std::vector<std::string>{c.badge}) << c.args;
    } else {
      EXPECT_FALSE(reply.ok) << c.args;
      EXPECT_TRUE(main->calls().empty()) << c.args;
      if (std::string(c.error) == "shell") {
        shell::CommandCall probe = make_probe("set_badge", args);
        EXPECT_EQ(error_text(), probe.arg_i64("count").error().message) << c.args;
      } else {
        EXPECT_EQ(error_text(), c.error) << c.args;
      }
    }
  }
}

TEST_F(CommandsTest, SetBadgeGivesTheWindowsError) {
  main->fail_badge = "the launcher entry is not there";
  EXPECT_TRUE(handle("set_badge", json{{"count", 3}}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(error_text(), "the launcher entry is not there");
}

TEST_F(CommandsTest, SetBadgeWithoutACallingWindowIsRejected) {
  reply = {};
  on_main([&] {
    shell::CommandCall call = make_call("set_badge", json{{"count", 3}}, "nowhere");
    call.set_app_core(t.app.core());
    EXPECT_TRUE(tovrel::handle_own_command(call));
  });
  EXPECT_TRUE(reply.answered);
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(error_text(), "bad_arguments");
}

TEST_F(CommandsTest, OtherNamesAreNotHandled) {
  for (const char* name : {"Set_badge", "SET_BADGE", "open_External", "openExternal", "set_badge ", ""}) {
    EXPECT_FALSE(handle(name, json{{"count", 1}, {"url", "https://example.org/"}})) << name;
  }
  EXPECT_TRUE(t.opener->opened().empty());
  EXPECT_TRUE(main->calls().empty());
}

// Through the dispatcher the permission set decides who may call.
TEST_F(CommandsTest, PermissionCheckBeforeTheHandler) {
  auto other = t.make_window("other");
  struct Case {
    const char* label;
    const char* page;  // null: the shell's local pages
    bool admitted;
  };
  const Case cases[] = {
      {"main", "https://app.tovrel.example/projects/42", true},
      {"main", "https://tovrel.example/", true},
      {"main", "https://APP.tovrel.example/x", true},
      {"main", nullptr, true},
      {"main", "http://app.tovrel.example/projects/42", false},
      {"main", "https://evil.example/", false},
      {"main", "https://app.tovrel.example.evil.example/", false},
      {"other", "https://app.tovrel.example/projects/42", false},
      {"other", nullptr, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.label) + " " + (c.page ? c.page : "local");
    shell::CallerOrigin origin;
    if (c.page)
      origin = own_origin(c.page);
    else
      origin.local = true;
    main->clear_calls();
    other->clear_calls();
    dispatch("set_badge", json{{"count", 7}}, c.label, origin);
    ASSERT_TRUE(reply.answered) << what;
    EXPECT_EQ(reply.ok, c.admitted) << what << ": " << error_text();
    auto window = std::string(c.label) == "main" ? main : other;
    if (c.admitted) {
      EXPECT_EQ(window->calls(), std::vector<std::string>{"badge 7"}) << what;
    } else {
      EXPECT_EQ(error_text(), "Command set_badge not allowed by ACL") << what;
      EXPECT_TRUE(window->calls().empty()) << what;
    }

    size_t before = t.opener->opened().size();
    dispatch("open_external", json{{"url", "https://example.org/"}}, c.label, origin);
    ASSERT_TRUE(reply.answered) << what;
    EXPECT_EQ(reply.ok, c.admitted) << what << ": " << error_text();
    EXPECT_EQ(t.opener->opened().size(), before + (c.admitted ? 1 : 0)) << what;
    if (!c.admitted) {
      EXPECT_EQ(error_text(), "Command open_external not allowed by ACL") << what;
    }
  }
}

TEST_F(CommandsTest, AdmittedCallsKeepTheHandlersAnswers) {
  dispatch("set_badge", json{{"count", 100000}}, "main", own_origin());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(error_text(), "bad_arguments");
  dispatch("open_external", json{{"url", "sms:+1"}}, "main", own_origin());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(error_text(), "refused");
}

}  // namespace
}  // namespace tovrel_test
