// The manifests of the platform layer's own commands: the window commands of
// the drag-area script and the notification plugin's commands.
#pragma once

#include <map>
#include <string>

#include "acl/tables.h"

namespace acl {

const std::map<std::string, PermissionManifest>& standard_manifests();

}  // namespace acl
