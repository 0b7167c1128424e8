#include "acl/capability.h"

#include <gtest/gtest.h>

#include "acl/standard_manifests.h"

namespace {

using acl::Capability;
using acl::Failure;

const std::map<std::string, std::string> kVars = {{"APP_HOST", "app.example"},
                                                   {"SECOND_HOST", "example"}};

TEST(CapabilityParse, ReadsEveryMemberAndFillsPlaceholders) {
  auto parsed = acl::parse_capability(R"({
    "identifier": "remote",
    "description": "pages of ${APP_HOST}",
    "local": false,
    "windows": ["main", "win-*"],
    "webviews": ["inner"],
    "remote": {"urls": ["https://${APP_HOST}/*", "https://${SECOND_HOST}/x?${APP_HOST}"]},
    "permissions": ["allow-a", "notification:allow-notify"]
  })", kVars);
  ASSERT_TRUE(std::holds_alternative<Capability>(parsed)) << std::get<Failure>(parsed).message;
  const auto& c = std::get<Capability>(parsed);
  EXPECT_EQ(c.identifier, "remote");
  EXPECT_EQ(c.description, "pages of app.example");
  EXPECT_FALSE(c.local);
  EXPECT_EQ(c.windows, (std::vector<std::string>{"main", "win-*"}));
  EXPECT_EQ(c.webviews, (std::vector<std::string>{"inner"}));
  EXPECT_EQ(c.remote_urls,
            (std::vector<std::string>{"https://app.example/*", "https://example/x?app.example"}));
  EXPECT_EQ(c.permissions, (std::vector<std::string>{"allow-a", "notification:allow-notify"}));
}

TEST(CapabilityParse, DefaultsToLocalPagesAndNoRemotes) {
  auto parsed = acl::parse_capability(R"({"identifier": "x", "permissions": []})", kVars);
  ASSERT_TRUE(std::holds_alternative<Capability>(parsed));
  EXPECT_TRUE(std::get<Capability>(parsed).local);
  EXPECT_TRUE(std::get<Capability>(parsed).remote_urls.empty());
}

TEST(CapabilityParse, RejectsMalformedFiles) {
  struct Case {
    const char* what;
    const char* json;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", "JSON object"},
      {"an array", "[]", "JSON object"},
      {"unknown member", R"({"identifier":"x","permissions":[],"scope":{}})", "unknown member \"scope\""},
      {"no identifier", R"({"permissions":[]})", "missing \"identifier\""},
      {"empty identifier", R"({"identifier":"","permissions":[]})", "must not be empty"},
      {"no permissions", R"({"identifier":"x"})", "missing \"permissions\""},
      {"windows not strings", R"({"identifier":"x","permissions":[],"windows":[1]})", "array of strings"},
      {"local not boolean", R"({"identifier":"x","permissions":[],"local":"yes"})", "\"local\""},
      {"remote without urls", R"({"identifier":"x","permissions":[],"remote":{}})", "missing \"urls\""},
      {"remote extra member", R"({"identifier":"x","permissions":[],"remote":{"urls":[],"u":1}})",
       "unknown member \"u\""},
      {"unknown placeholder", R"({"identifier":"x","permissions":[],"windows":["${NOPE}"]})",
       "unknown placeholder ${NOPE}"},
      {"unclosed placeholder", R"({"identifier":"x","permissions":[],"remote":{"urls":["https://${APP_HOST"]}})",
       "unclosed placeholder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = acl::parse_capability(c.json, kVars);
    ASSERT_TRUE(std::holds_alternative<Failure>(parsed));
    EXPECT_NE(std::get<Failure>(parsed).message.find(c.message_part), std::string::npos)
        << std::get<Failure>(parsed).message;
  }
}

TEST(PermissionNames, FollowTheNamingRule) {
  struct Case {
    const char* command;
    const char* allow;
    const char* deny;
  };
  const std::vector<Case> cases = {
      {"open_external", "allow-open-external", "deny-open-external"},
      {"set_badge", "allow-set-badge", "deny-set-badge"},
      {"internal_toggle_maximize", "allow-internal-toggle-maximize", "deny-internal-toggle-maximize"},
      {"notify", "allow-notify", "deny-notify"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acl::allow_permission_name(c.command), c.allow);
    EXPECT_EQ(acl::deny_permission_name(c.command), c.deny);
  }
}

TEST(CommandKey, OwnCommandsKeepTheirNames) {
  EXPECT_EQ(acl::command_key("__app-acl__", "set_badge"), "set_badge");
  EXPECT_EQ(acl::command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(acl::command_key("notification", "notify"), "plugin:notification|notify");
  EXPECT_EQ(acl::command_key("clipboard-manager", "read_text"), "plugin:clipboard-manager|read_text");
}

TEST(ManifestForCommands, OneAllowAndOneDenyPerCommand) {
  auto m = acl::manifest_for_commands({"set_badge", "open_external"});
  EXPECT_FALSE(m.default_set);
  EXPECT_FALSE(m.scope_schema);
  EXPECT_TRUE(m.sets.empty());
  std::vector<std::string> ids;
  for (const auto& [id, e] : m.permissions) {
    ids.push_back(id);
    EXPECT_EQ(e.identifier, id);
    EXPECT_FALSE(e.description || e.scope_allowed || e.scope_denied || e.platforms || e.version);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"allow-open-external", "allow-set-badge", "deny-open-external",
                                           "deny-set-badge"}));
  EXPECT_EQ(m.permissions.at("allow-set-badge").commands_allowed, std::vector<std::string>{"set_badge"});
  EXPECT_TRUE(m.permissions.at("allow-set-badge").commands_denied.empty());
  EXPECT_EQ(m.permissions.at("deny-set-badge").commands_denied, std::vector<std::string>{"set_badge"});
  EXPECT_TRUE(m.permissions.at("deny-set-badge").commands_allowed.empty());
}

TEST(StandardManifests, CarryOnlyThePlatformsRealCommands) {
  const auto& m = acl::standard_manifests();
  std::vector<std::string> names;
  for (const auto& [name, _] : m) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"core:window", "notification"}));

  auto ids = [](const acl::PermissionManifest& pm) {
    std::vector<std::string> v;
    for (const auto& [id, _] : pm.permissions) v.push_back(id);
    return v;
  };
  EXPECT_EQ(ids(m.at("core:window")),
            (std::vector<std::string>{"allow-internal-toggle-maximize", "allow-start-dragging",
                                      "deny-internal-toggle-maximize", "deny-start-dragging"}));
  EXPECT_EQ(ids(m.at("notification")),
            (std::vector<std::string>{"allow-is-permission-granted", "allow-notify", "allow-request-permission",
                                      "deny-is-permission-granted", "deny-notify", "deny-request-permission"}));
  for (const auto& [name, pm] : m) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(pm.default_set);
    EXPECT_EQ(pm.default_set->identifier, "default");
    EXPECT_EQ(pm.default_set->description, "");
    EXPECT_TRUE(pm.sets.empty());
    for (const auto& [id, e] : pm.permissions)
      EXPECT_EQ(e.commands_allowed.size() + e.commands_denied.size(), 1u) << id;
  }
}

// Resolution ------------------------------------------------------------------

Capability capability(std::vector<std::string> permissions, bool local = true,
                      std::vector<std::string> urls = {"https://a.example/*", "https://b.example/*"}) {
  Capability c;
  c.identifier = "cap";
  c.local = local;
  c.windows = {"main"};
  c.remote_urls = std::move(urls);
  c.permissions = std::move(permissions);
  return c;
}

std::map<std::string, acl::PermissionManifest> own() {
  return {{acl::kOwnManifest, acl::manifest_for_commands({"open_external", "set_badge"})}};
}

TEST(Resolve, GivesEachCommandOneGrantPerOriginInOrder) {
  auto r = acl::resolve_capabilities(
      own(), {capability({"allow-set-badge", "core:window:allow-start-dragging", "notification:allow-notify"})});
  ASSERT_TRUE(std::holds_alternative<acl::TablesSpec>(r)) << std::get<Failure>(r).message;
  const auto& spec = std::get<acl::TablesSpec>(r);
  EXPECT_TRUE(spec.has_own_manifest);
  EXPECT_TRUE(spec.denials.empty());
  ASSERT_EQ(spec.manifests.size(), 1u);
  EXPECT_TRUE(spec.manifests.count("__app-acl__"));

  std::vector<std::string> keys;
  for (const auto& [k, _] : spec.grants) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"plugin:notification|notify", "plugin:window|start_dragging",
                                            "set_badge"}));
  for (const auto& [k, list] : spec.grants) {
    SCOPED_TRACE(k);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list[0].remote_pattern);
    EXPECT_EQ(list[1].remote_pattern, "https://a.example/*");
    EXPECT_EQ(list[2].remote_pattern, "https://b.example/*");
    for (const auto& g : list) {
      EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_id);
    }
  }
}

TEST(Resolve, NoLocalGrantWhenTheCapabilityExcludesLocalPages) {
  auto r = acl::resolve_capabilities(own(), {capability({"allow-open-external"}, /*local=*/false)});
  ASSERT_TRUE(std::holds_alternative<acl::TablesSpec>(r));
  const auto& list = std::get<acl::TablesSpec>(r).grants.at("open_external");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].remote_pattern, "https://a.example/*");
}

TEST(Resolve, DenyPermissionsGoToDenials) {
  auto r = acl::resolve_capabilities(own(), {capability({"deny-open-external"})});
  ASSERT_TRUE(std::holds_alternative<acl::TablesSpec>(r));
  const auto& spec = std::get<acl::TablesSpec>(r);
  EXPECT_TRUE(spec.grants.empty());
  ASSERT_EQ(spec.denials.count("open_external"), 1u);
  EXPECT_EQ(spec.denials.at("open_external").size(), 3u);
}

TEST(Resolve, AManifestNameGrantsItsDefaultSet) {
  auto r = acl::resolve_capabilities(own(), {capability({"notification", "core:window"})});
  ASSERT_TRUE(std::holds_alternative<acl::TablesSpec>(r)) << std::get<Failure>(r).message;
  std::vector<std::string> keys;
  for (const auto& [k, _] : std::get<acl::TablesSpec>(r).grants) keys.push_back(k);
  // The window manifest's default grants nothing.
  EXPECT_EQ(keys, (std::vector<std::string>{"plugin:notification|is_permission_granted",
                                            "plugin:notification|notify",
                                            "plugin:notification|request_permission"}));
}

TEST(Resolve, ExpandsSetsAndRefusesCycles) {
  auto mine = own();
  auto& m = mine.at(acl::kOwnManifest);
  m.sets["both"] = {"both", "", {"allow-open-external", "allow-set-badge"}};
  m.sets["loop"] = {"loop", "", {"allow-set-badge", "loop"}};
  auto r = acl::resolve_capabilities(mine, {capability({"both"})});
  ASSERT_TRUE(std::holds_alternative<acl::TablesSpec>(r));
  EXPECT_EQ(std::get<acl::TablesSpec>(r).grants.size(), 2u);

  auto loop = acl::resolve_capabilities(mine, {capability({"loop"})});
  ASSERT_TRUE(std::holds_alternative<Failure>(loop));
  EXPECT_NE(std::get<Failure>(loop).message.find("includes itself"), std::string::npos);
}

TEST(Resolve, RejectsWhatItCannotResolve) {
  auto scoped = own();
  scoped.at(acl::kOwnManifest).permissions["allow-scoped"] =
      acl::PermissionEntry{"allow-scoped", {}, {"set_badge"}, {}, std::vector<nlohmann::json>{"x"}, {}, {}, {}};
  struct Case {
    const char* what;
    std::map<std::string, acl::PermissionManifest> manifests;
    std::vector<Capability> caps;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"unknown permission", own(), {capability({"allow-nothing"})}, "unknown permission \"allow-nothing\""},
      {"unknown manifest", own(), {capability({"clipboard-manager:allow-read-text"})},
       "unknown manifest \"clipboard-manager\""},
      {"unknown window command", own(), {capability({"core:window:allow-close"})},
       "unknown permission \"core:window:allow-close\""},
      {"own permission without own manifest", {}, {capability({"allow-set-badge"})}, "unknown manifest"},
      {"no default set", own(), {capability({"__app-acl__"})}, "unknown permission"},
      {"scope", scoped, {capability({"allow-scoped"})}, "carries a scope"},
      {"capability twice", own(), {capability({}), capability({})}, "defined twice"},
      {"standard manifest redefined", {{"notification", {}}}, {capability({})}, "defined twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = acl::resolve_capabilities(c.manifests, c.caps);
    ASSERT_TRUE(std::holds_alternative<Failure>(r));
    EXPECT_NE(std::get<Failure>(r).message.find(c.message_part), std::string::npos)
        << std::get<Failure>(r).message;
  }
}

}  // namespace
