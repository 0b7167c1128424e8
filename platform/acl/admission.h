// The check every page command passes before its handler runs.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/tables.h"
#include "url/url.h"

namespace acl {

// Where the calling document comes from: a page the shell serves from its
// local origin, or a remote page with its URL.
struct Local {};
struct Remote {
  url::Url url;
};
using CallerOrigin = std::variant<Local, Remote>;

// Admitted: the grants that let the call through (pointers into the tables,
// which outlive every call). Empty only when the tables let an unlisted own
// command through from a local page (no own manifest).
using Admitted = std::vector<const CommandGrant*>;
struct Refused {
  std::string message;  // "Command <name> not allowed by ACL"
};
using Admission = std::variant<Admitted, Refused>;

Admission admit(const PermissionTables& tables, std::string_view command,
                std::string_view window_label, std::string_view webview_label,
                const CallerOrigin& origin);

std::string refusal_text(std::string_view command);

}  // namespace acl
