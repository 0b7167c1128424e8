#include "acl/standard_manifests.h"
#include "acl/tables.h"

namespace acl {
namespace {

std::variant<std::vector<value::Glob>, Failure> compile_globs(const std::vector<std::string>& texts,
                                                              const std::string& command) {
  std::vector<value::Glob> out;
  for (const auto& t : texts) {
    auto g = value::Glob::compile(t);
    if (!g) return Failure{"invalid label pattern \"" + t + "\" for command " + command};
    out.push_back(std::move(*g));
  }
  return out;
}

std::variant<std::map<std::string, std::vector<CommandGrant>>, Failure> compile_grants(
    const std::map<std::string, std::vector<GrantSpec>>& specs) {
  std::map<std::string, std::vector<CommandGrant>> out;
  for (const auto& [command, list] : specs) {
    auto& grants = out[command];
    for (const auto& spec : list) {
      CommandGrant grant;
      grant.scope_id = spec.scope_id;
      auto windows = compile_globs(spec.window_patterns, command);
      if (auto* f = std::get_if<Failure>(&windows)) return *f;
      grant.window_patterns = std::move(std::get<0>(windows));
      auto webviews = compile_globs(spec.webview_patterns, command);
      if (auto* f = std::get_if<Failure>(&webviews)) return *f;
      grant.webview_patterns = std::move(std::get<0>(webviews));
      if (spec.remote_pattern) {
        auto pattern = urlpattern::compile_permission_pattern(*spec.remote_pattern);
        if (!pattern)
          return Failure{"invalid URL pattern \"" + *spec.remote_pattern + "\" for command " + command};
        grant.allowed_origin = RemoteOrigin{
            *spec.remote_pattern, std::make_shared<const urlpattern::UrlPattern>(std::move(*pattern))};
      } else {
        grant.allowed_origin = LocalPages{};
      }
      grants.push_back(std::move(grant));
    }
  }
  return out;
}

}  // namespace

std::variant<PermissionTables, Failure> fill_tables(const TablesSpec& spec) {
  PermissionTables tables;
  tables.manifests = standard_manifests();
  for (const auto& [name, manifest] : spec.manifests) {
    if (!tables.manifests.emplace(name, manifest).second)
      return Failure{"manifest " + name + " is defined twice"};
  }
  auto grants = compile_grants(spec.grants);
  if (auto* f = std::get_if<Failure>(&grants)) return *f;
  tables.grants = std::move(std::get<0>(grants));
  auto denials = compile_grants(spec.denials);
  if (auto* f = std::get_if<Failure>(&denials)) return *f;
  tables.denials = std::move(std::get<0>(denials));
  tables.has_own_manifest = spec.has_own_manifest;
  return tables;
}

}  // namespace acl
