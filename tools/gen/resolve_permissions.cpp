// Build step: resolves the capability files against the platform's manifests
// and the program's own manifest, and writes the result as C++ source. The
// program fills its permission tables from it at start-up.
//   resolve_permissions OUT.cpp [--var NAME=VALUE]... [--app-command NAME]... CAPABILITY.json...
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "acl/capability.h"
#include "emit.h"

namespace {

std::string optional_text(const std::optional<std::string>& s) {
  return s ? "std::string(" + gen::literal(*s) + ")" : "std::nullopt";
}

std::string optional_u64(const std::optional<uint64_t>& v) {
  return v ? "uint64_t{" + std::to_string(*v) + "u}" : "std::nullopt";
}

bool emit_manifest(const std::string& name, const acl::PermissionManifest& m, std::string& out) {
  if (m.scope_schema) {
    std::fprintf(stderr, "resolve_permissions: manifest %s: scopes are not supported\n", name.c_str());
    return false;
  }
  out += "  {\n    acl::PermissionManifest m;\n";
  if (m.default_set)
    out += "    m.default_set = acl::PermissionSet{" + gen::literal(m.default_set->identifier) + ", " +
           gen::literal(m.default_set->description) + ", " + gen::literal_list(m.default_set->members) + "};\n";
  for (const auto& [id, e] : m.permissions) {
    if (e.scope_allowed || e.scope_denied) {
      std::fprintf(stderr, "resolve_permissions: %s: scopes are not supported\n", id.c_str());
      return false;
    }
    out += "    {\n      acl::PermissionEntry e;\n";
    out += "      e.identifier = " + gen::literal(e.identifier) + ";\n";
    out += "      e.description = " + optional_text(e.description) + ";\n";
    out += "      e.commands_allowed = " + gen::literal_list(e.commands_allowed) + ";\n";
    out += "      e.commands_denied = " + gen::literal_list(e.commands_denied) + ";\n";
    if (e.platforms) out += "      e.platforms = std::vector<std::string>" + gen::literal_list(*e.platforms) + ";\n";
    out += "      e.version = " + optional_u64(e.version) + ";\n";
    out += "      m.permissions.emplace(" + gen::literal(id) + ", std::move(e));\n    }\n";
  }
  for (const auto& [id, s] : m.sets)
    out += "    m.sets.emplace(" + gen::literal(id) + ", acl::PermissionSet{" + gen::literal(s.identifier) + ", " +
           gen::literal(s.description) + ", " + gen::literal_list(s.members) + "});\n";
  out += "    spec.manifests.emplace(" + gen::literal(name) + ", std::move(m));\n  }\n";
  return true;
}

void emit_grants(const char* field, const std::map<std::string, std::vector<acl::GrantSpec>>& grants,
                 std::string& out) {
  for (const auto& [command, list] : grants) {
    out += "  spec." + std::string(field) + "[" + gen::literal(command) + "] = {\n";
    for (const auto& g : list) {
      out += "      acl::GrantSpec{" + optional_text(g.remote_pattern) + ", " + gen::literal_list(g.window_patterns) +
             ", " + gen::literal_list(g.webview_patterns) + ", " + optional_u64(g.scope_id) + "},\n";
    }
    out += "  };\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: resolve_permissions OUT.cpp [--var NAME=VALUE]... [--app-command NAME]... FILE...\n");
    return 2;
  }
  const std::string out_path = argv[1];
  std::map<std::string, std::string> vars;
  std::vector<std::string> app_commands;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--var" || a == "--app-command") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--app-command") {
        app_commands.push_back(v);
        continue;
      }
      size_t eq = v.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "resolve_permissions: --var needs NAME=VALUE\n");
        return 2;
      }
      vars[v.substr(0, eq)] = v.substr(eq + 1);
    } else {
      files.push_back(a);
    }
  }

  std::vector<acl::Capability> capabilities;
  for (const auto& f : files) {
    std::string text;
    if (!gen::read_file(f, text)) {
      std::fprintf(stderr, "resolve_permissions: cannot read %s\n", f.c_str());
      return 1;
    }
    auto cap = acl::parse_capability(text, vars);
    if (auto* fail = std::get_if<acl::Failure>(&cap)) {
      std::fprintf(stderr, "resolve_permissions: %s: %s\n", f.c_str(), fail->message.c_str());
      return 1;
    }
    capabilities.push_back(std::move(std::get<acl::Capability>(cap)));
  }

  std::map<std::string, acl::PermissionManifest> own;
  if (!app_commands.empty()) own.emplace(acl::kOwnManifest, acl::manifest_for_commands(app_commands));
  auto resolved = acl::resolve_capabilities(own, capabilities);
  if (auto* fail = std::get_if<acl::Failure>(&resolved)) {
    std::fprintf(stderr, "resolve_permissions: %s\n", fail->message.c_str());
    return 1;
  }
  const acl::TablesSpec& spec = std::get<acl::TablesSpec>(resolved);
  // The program compiles the patterns again at start-up; one that does not
  // compile fails the build here already.
  if (auto filled = acl::fill_tables(spec); auto* fail = std::get_if<acl::Failure>(&filled)) {
    std::fprintf(stderr, "resolve_permissions: %s\n", fail->message.c_str());
    return 1;
  }

  std::vector<std::string> ids;
  for (const auto& c : capabilities) ids.push_back(c.identifier);

  std::string src =
      "// Generated by tools/gen/resolve_permissions from capabilities/; do not edit.\n"
      "#include \"config/generated.h\"\n\n"
      "namespace config {\n\n"
      "std::vector<std::string> capability_ids() { return " + gen::literal_list(ids) + "; }\n\n"
      "acl::TablesSpec permission_spec() {\n"
      "  acl::TablesSpec spec;\n";
  for (const auto& [name, m] : spec.manifests)
    if (!emit_manifest(name, m, src)) return 1;
  emit_grants("grants", spec.grants, src);
  emit_grants("denials", spec.denials, src);
  src += std::string("  spec.has_own_manifest = ") + (spec.has_own_manifest ? "true" : "false") + ";\n";
  src += "  return spec;\n}\n\n}  // namespace config\n";
  if (!gen::write_file(out_path, src)) {
    std::fprintf(stderr, "resolve_permissions: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
