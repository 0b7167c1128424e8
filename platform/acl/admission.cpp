#include "acl/admission.h"

namespace acl {
namespace {

// kUndecided: the pattern's regular expression gave up on the URL (too
// much work). Each table reads it as the refusal: a grant that does not
// apply, a denial that does.
enum class OriginMatch { kNo, kYes, kUndecided };

OriginMatch origin_matches(const ExecutionOrigin& allowed, const CallerOrigin& caller) {
  if (std::holds_alternative<LocalPages>(allowed))
    return std::holds_alternative<Local>(caller) ? OriginMatch::kYes : OriginMatch::kNo;
  const auto* remote = std::get_if<Remote>(&caller);
  if (!remote) return OriginMatch::kNo;
  const auto& pattern = std::get<RemoteOrigin>(allowed).pattern;
  if (!pattern) return OriginMatch::kNo;
  const urlpattern::Execution run = pattern->execute(remote->url);
  if (run.result) return OriginMatch::kYes;
  return run.reason == urlpattern::NoMatch::kBudget ? OriginMatch::kUndecided : OriginMatch::kNo;
}

bool any_matches(const std::vector<value::Glob>& globs, std::string_view label) {
  for (const auto& g : globs)
    if (g.matches(label)) return true;
  return false;
}

const std::vector<CommandGrant>* find(const std::map<std::string, std::vector<CommandGrant>>& map,
                                      std::string_view command) {
  auto it = map.find(std::string(command));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

Admission admit(const PermissionTables& tables, std::string_view command,
                std::string_view window_label, std::string_view webview_label,
                const CallerOrigin& origin) {
  // A denial that covers the caller's origin refuses whatever is granted.
  if (const auto* denied = find(tables.denials, command)) {
    for (const auto& grant : *denied)
      if (origin_matches(grant.allowed_origin, origin) != OriginMatch::kNo) return Refused{refusal_text(command)};
  }

  Admitted selected;
  if (const auto* granted = find(tables.grants, command)) {
    for (const auto& grant : *granted) {
      if (origin_matches(grant.allowed_origin, origin) != OriginMatch::kYes) continue;
      if (any_matches(grant.webview_patterns, webview_label) ||
          any_matches(grant.window_patterns, window_label)) {
        selected.push_back(&grant);
      }
    }
  }
  if (!selected.empty()) return selected;

  bool remote = std::holds_alternative<Remote>(origin);
  bool plugin = command.substr(0, 7) == "plugin:";
  if (tables.has_own_manifest || plugin || remote) return Refused{refusal_text(command)};
  return selected;
}

}  // namespace acl
