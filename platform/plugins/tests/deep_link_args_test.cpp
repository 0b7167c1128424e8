#include "plugins/deep_link_args.h"

#include <gtest/gtest.h>

namespace plugins::deep_link_args {
namespace {

using nlohmann::json;

TEST(DeepLinkSettings, SchemesComeFromDesktopSchemes) {
  struct Case {
    json settings;
    std::vector<std::string> schemes;
  };
  std::vector<Case> cases = {
      {json::parse(R"({"desktop":{"schemes":["tovrel"]}})"), {"tovrel"}},
      {json::parse(R"({"desktop":{"schemes":["Tovrel","x-other",7,""]}})"), {"tovrel", "x-other"}},
      {json::parse(R"({"desktop":{"schemes":"tovrel"}})"), {}},
      {json::parse(R"({"desktop":{}})"), {}},
      {json::parse(R"({"mobile":{"schemes":["tovrel"]}})"), {}},
      {json::parse(R"(["tovrel"])"), {}},
      {json(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(schemes_from_settings(c.settings), c.schemes) << c.settings.dump();
}

TEST(DeepLinkArgs, OwnSchemeUrlsAfterTheProgramPath) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> hrefs;
  };
  std::vector<Case> cases = {
      {"no arguments", {}, {}},
      {"only the program", {"/usr/bin/tovrel"}, {}},
      {"one link", {"/usr/bin/tovrel", "tovrel://open/projects/42?tab=notes#top"},
       {"tovrel://open/projects/42?tab=notes#top"}},
      {"the program path is never a link", {"tovrel://open/a"}, {}},
      {"other arguments are passed by",
       {"/usr/bin/tovrel", "--flag", "https://app.tovrel.example/", "not a url", "TOVREL://open/b", "/tmp/file",
        "tovrel:"},
       {"tovrel://open/b", "tovrel:"}},
      {"order kept", {"p", "tovrel://open/2", "x-other://y", "tovrel://open/1"}, {"tovrel://open/2", "tovrel://open/1"}},
      {"a look-alike scheme", {"p", "tovrelx://open/a", "tovre://open/a"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> hrefs;
    for (const auto& u : own_scheme_urls(c.args, {"tovrel"})) hrefs.push_back(u.href());
    EXPECT_EQ(hrefs, c.hrefs) << c.what;
  }
  EXPECT_TRUE(own_scheme_urls({"p", "tovrel://open/a"}, {}).empty()) << "no scheme configured";
}

}  // namespace
}  // namespace plugins::deep_link_args
