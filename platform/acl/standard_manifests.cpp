#include "acl/standard_manifests.h"

#include "acl/capability.h"

namespace acl {
namespace {

PermissionManifest with_default(std::vector<std::string> commands,
                                std::vector<std::string> default_members) {
  PermissionManifest m = manifest_for_commands(commands);
  m.default_set = PermissionSet{"default", "", std::move(default_members)};
  return m;
}

std::map<std::string, PermissionManifest> make() {
  std::map<std::string, PermissionManifest> m;
  // Moving or maximising a window is never part of the default: a page gets
  // it only by an explicit grant.
  m.emplace("core:window", with_default({"internal_toggle_maximize", "start_dragging"}, {}));
  m.emplace("notification",
            with_default({"is_permission_granted", "notify", "request_permission"},
                         {"allow-is-permission-granted", "allow-request-permission", "allow-notify"}));
  return m;
}

}  // namespace

const std::map<std::string, PermissionManifest>& standard_manifests() {
  static const std::map<std::string, PermissionManifest> manifests = make();
  return manifests;
}

}  // namespace acl
