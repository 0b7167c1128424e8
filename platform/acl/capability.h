// Capabilities as written in capabilities/*.json, and their resolution into
// grants. The build step runs this; the program gets only the result.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/tables.h"

namespace acl {

// A capability file:
//   {
//     "identifier": "remote",
//     "description": "...",                  (optional)
//     "local": true,                         (optional, default true: the shell's own pages)
//     "windows": ["main"],                   (window-label globs)
//     "webviews": [],                        (optional, web-view-label globs)
//     "remote": { "urls": ["https://${APP_HOST}/*"] },   (optional, URL patterns)
//     "permissions": ["notification:allow-notify", "allow-set-badge", ...]
//   }
// A permission is "<manifest>:<permission or set>", a manifest name alone for
// its default set, or a bare identifier of the program's own manifest.
struct Capability {
  std::string identifier;
  std::string description;
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// Parses a capability file. Every "${NAME}" in a string is replaced by
// vars[NAME]; a name not in `vars`, an unknown member or a member of the wrong
// type is a failure.
std::variant<Capability, Failure> parse_capability(std::string_view json_text,
                                                   const std::map<std::string, std::string>& vars);

// "allow-" / "deny-" + the command with every "_" turned into "-".
std::string allow_permission_name(std::string_view command);
std::string deny_permission_name(std::string_view command);

// A manifest with one allow and one deny permission per command, no default
// set, no sets and no scopes.
PermissionManifest manifest_for_commands(const std::vector<std::string>& commands);

// The key a command is granted under: the bare command for the program's own
// manifest, otherwise "plugin:" + the manifest name without a leading
// "core:" + "|" + the command.
std::string command_key(std::string_view manifest, std::string_view command);

// Resolves the capabilities against the standard manifests and `own`. The
// result carries `own` as its manifests; has_own_manifest is set when `own`
// holds the program's manifest. Unknown permissions, sets or manifests, a
// permission with a scope, and a set that includes itself are failures.
std::variant<TablesSpec, Failure> resolve_capabilities(
    const std::map<std::string, PermissionManifest>& own, const std::vector<Capability>& capabilities);

}  // namespace acl
