#include <gtest/gtest.h>

#include "acl/admission.h"
#include "config/context_builder.h"
#include "config/generated.h"

namespace {

const acl::PermissionTables& tables() {
  static const acl::PermissionTables t = [] {
    auto r = acl::fill_tables(config::permission_spec());
    if (auto* f = std::get_if<acl::Failure>(&r)) {
      ADD_FAILURE() << f->message;
      return acl::PermissionTables{};
    }
    return std::get<acl::PermissionTables>(std::move(r));
  }();
  return t;
}

TEST(PermissionTables, GrantSevenCommandsThreeGrantsEachInOrder) {
  const auto& t = tables();
  EXPECT_TRUE(t.has_own_manifest);
  EXPECT_TRUE(t.denials.empty());

  std::vector<std::string> keys;
  for (const auto& [k, _] : t.grants) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "open_external",
                      "plugin:notification|is_permission_granted",
                      "plugin:notification|notify",
                      "plugin:notification|request_permission",
                      "plugin:window|internal_toggle_maximize",
                      "plugin:window|start_dragging",
                      "set_badge",
                  }));
  for (const auto& [command, list] : t.grants) {
    SCOPED_TRACE(command);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<acl::LocalPages>(list[0].allowed_origin));
    const auto* app = std::get_if<acl::RemoteOrigin>(&list[1].allowed_origin);
    const auto* second = std::get_if<acl::RemoteOrigin>(&list[2].allowed_origin);
    ASSERT_TRUE(app && second);
    EXPECT_EQ(app->pattern_text, "https://app.tovrel.example/*");
    EXPECT_EQ(second->pattern_text, "https://tovrel.example/*");
    EXPECT_TRUE(app->pattern && second->pattern);
    for (const auto& g : list) {
      ASSERT_EQ(g.window_patterns.size(), 1u);
      EXPECT_EQ(g.window_patterns[0].text(), "main");
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_id);
    }
  }
}

TEST(PermissionTables, OwnManifestHasFourPermissions) {
  const auto& t = tables();
  std::vector<std::string> names;
  for (const auto& [name, _] : t.manifests) names.push_back(name);
  // The program's own manifest and the platform's (only the commands it has).
  EXPECT_EQ(names, (std::vector<std::string>{"__app-acl__", "core:window", "notification"}));

  const auto& own = t.manifests.at("__app-acl__");
  EXPECT_FALSE(own.default_set);  // absent, not empty
  EXPECT_FALSE(own.scope_schema);
  EXPECT_TRUE(own.sets.empty());
  struct Row {
    const char* id;
    std::vector<std::string> allowed, denied;
  };
  const std::vector<Row> rows = {
      {"allow-open-external", {"open_external"}, {}},
      {"allow-set-badge", {"set_badge"}, {}},
      {"deny-open-external", {}, {"open_external"}},
      {"deny-set-badge", {}, {"set_badge"}},
  };
  ASSERT_EQ(own.permissions.size(), rows.size());
  auto it = own.permissions.begin();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(it->first, row.id);
    const auto& e = it->second;
    EXPECT_EQ(e.identifier, row.id);
    EXPECT_EQ(e.commands_allowed, row.allowed);
    EXPECT_EQ(e.commands_denied, row.denied);
    EXPECT_FALSE(e.description || e.scope_allowed || e.scope_denied || e.platforms || e.version);
    ++it;
  }
}

struct Call {
  const char* what;
  std::string command;
  std::string window;
  std::optional<const char*> remote_url;  // nothing: the launcher page
  bool admitted;
};

TEST(PermissionTables, AdmissionOfPageCommands) {
  const std::vector<Call> calls = {
      {"set_badge from the web application", "set_badge", "main", "https://app.tovrel.example/inbox", true},
      {"set_badge over plain http", "set_badge", "main", "http://app.tovrel.example/inbox", false},
      {"open_external from the second own host", "open_external", "main", "https://tovrel.example/", true},
      {"open_external from a sign-in provider", "open_external", "main", "https://accounts.example.com/login",
       false},
      {"start_dragging from the launcher", "plugin:window|start_dragging", "main", std::nullopt, true},
      {"toggle maximize from the launcher", "plugin:window|internal_toggle_maximize", "main", std::nullopt, true},
      {"is_permission_granted from the launcher", "plugin:notification|is_permission_granted", "main",
       std::nullopt, true},
      {"notify from the app", "plugin:notification|notify", "main", "https://app.tovrel.example/", true},
      {"own host with path, query and fragment", "set_badge", "main",
       "https://app.tovrel.example/a/b/c?x=1&y=%20#frag", true},
      {"own host with empty query and fragment", "set_badge", "main", "https://tovrel.example/?#", true},
      {"own host on the default port written out", "set_badge", "main", "https://app.tovrel.example:443/", true},
      {"own host on another port", "set_badge", "main", "https://app.tovrel.example:8443/", false},
      {"own host with credentials", "set_badge", "main", "https://user:pw@app.tovrel.example/", true},
      {"host that only ends with an own host", "set_badge", "main", "https://evilapp.tovrel.example/", false},
      {"own host as a prefix of another", "set_badge", "main", "https://app.tovrel.example.evil/", false},
      {"sub-domain of an own host", "set_badge", "main", "https://www.tovrel.example/", false},
      {"other window label", "set_badge", "other", "https://app.tovrel.example/", false},
      {"window label in capitals", "set_badge", "Main", "https://app.tovrel.example/", false},
      {"launcher page in another window", "plugin:window|start_dragging", "other", std::nullopt, false},
      {"unknown command", "no_such_command", "main", "https://app.tovrel.example/", false},
      {"unknown command from the launcher", "no_such_command", "main", std::nullopt, false},
      {"own command unknown to the launcher", "frobnicate", "main", std::nullopt, false},
      {"clipboard read", "plugin:clipboard-manager|read_text", "main", "https://app.tovrel.example/", false},
      {"clipboard read from the launcher", "plugin:clipboard-manager|read_text", "main", std::nullopt, false},
      {"opener", "plugin:opener|open_url", "main", "https://app.tovrel.example/", false},
      {"updater", "plugin:updater|check", "main", "https://app.tovrel.example/", false},
      {"deep link", "plugin:deep-link|get_current", "main", "https://app.tovrel.example/", false},
      {"window state", "plugin:window-state|save_window_state", "main", "https://app.tovrel.example/", false},
      {"closing the window", "plugin:window|close", "main", "https://app.tovrel.example/", false},
      {"the un-prefixed window command", "start_dragging", "main", std::nullopt, false},
      {"a command name with a different case", "Set_badge", "main", "https://app.tovrel.example/", false},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    acl::CallerOrigin origin = acl::Local{};
    if (c.remote_url) {
      auto u = url::Url::parse(*c.remote_url);
      ASSERT_TRUE(u) << *c.remote_url;
      origin = acl::Remote{*u};
    }
    auto result = acl::admit(tables(), c.command, c.window, c.window, origin);
    if (c.admitted) {
      ASSERT_TRUE(std::holds_alternative<acl::Admitted>(result)) << std::get<acl::Refused>(result).message;
      const auto& grants = std::get<acl::Admitted>(result);
      ASSERT_EQ(grants.size(), 1u);
      // The launcher goes through LocalPages, a remote page through its host's grant.
      EXPECT_EQ(std::holds_alternative<acl::LocalPages>(grants[0]->allowed_origin), !c.remote_url);
    } else {
      ASSERT_TRUE(std::holds_alternative<acl::Refused>(result));
      EXPECT_EQ(std::get<acl::Refused>(result).message, "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(PermissionTables, NoCallIsRefusedByADenial) {
  // The deny permissions exist but are never granted: nothing sits in denials.
  EXPECT_TRUE(tables().denials.empty());
  const auto& own = tables().manifests.at("__app-acl__");
  EXPECT_TRUE(own.permissions.count("deny-open-external"));
  EXPECT_TRUE(own.permissions.count("deny-set-badge"));
}

}  // namespace
