// The permission tables: which page commands a page may call, from which
// window and from which origin. Filled once at start-up from data resolved
// when the program is built; read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "urlpattern/urlpattern.h"
#include "value/glob.h"

namespace acl {

// The name of the program's own manifest. Its commands keep their bare
// names; every other manifest's commands are keyed "plugin:<name>|<command>".
inline constexpr const char* kOwnManifest = "__app-acl__";

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // permission identifiers, in stored order
};

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;  // non-zero when present
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::optional<nlohmann::json> scope_schema;
  std::map<std::string, PermissionEntry> permissions;  // by identifier
  std::map<std::string, PermissionSet> sets;           // by identifier
};

// A page the shell serves from the program's embedded files.
struct LocalPages {};

// A remote page whose URL matches the pattern.
struct RemoteOrigin {
  std::string pattern_text;
  std::shared_ptr<const urlpattern::UrlPattern> pattern;  // compiled once, shared
};

using ExecutionOrigin = std::variant<LocalPages, RemoteOrigin>;

struct CommandGrant {
  std::optional<uint64_t> scope_id;
  std::vector<value::Glob> window_patterns;   // each keeps its text
  std::vector<value::Glob> webview_patterns;
  ExecutionOrigin allowed_origin;
};

struct PermissionTables {
  std::map<std::string, PermissionManifest> manifests;         // by name
  std::map<std::string, std::vector<CommandGrant>> grants;     // by command key
  std::map<std::string, std::vector<CommandGrant>> denials;    // by command key
  // The program declares its own manifest, so its own commands are checked
  // like the plugins' commands.
  bool has_own_manifest = false;
};

// ---- The uncompiled form the build step emits ------------------------------

struct GrantSpec {
  std::optional<std::string> remote_pattern;  // nothing: LocalPages
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<uint64_t> scope_id;
};

struct TablesSpec {
  // The manifests besides the platform's standard ones (the program's own).
  std::map<std::string, PermissionManifest> manifests;
  // Resolved grants and denials, each list in resolution order.
  std::map<std::string, std::vector<GrantSpec>> grants;
  std::map<std::string, std::vector<GrantSpec>> denials;
  bool has_own_manifest = false;
};

struct Failure {
  std::string message;
};

// The standard manifests of the platform layer plus `spec.manifests`, and the
// grants with every window, web view and URL pattern compiled. A pattern that
// does not compile fails the whole filling; so does a manifest name given
// twice.
std::variant<PermissionTables, Failure> fill_tables(const TablesSpec& spec);

}  // namespace acl
