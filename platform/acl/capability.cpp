#include "acl/capability.h"

#include <set>

#include "acl/standard_manifests.h"

namespace acl {
namespace {

using Json = nlohmann::json;

// Replaces each "${NAME}" in `text`; nothing on an unknown or unclosed name.
std::optional<std::string> substitute(const std::string& text,
                                      const std::map<std::string, std::string>& vars,
                                      std::string& error) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t start = text.find("${", pos);
    if (start == std::string::npos) break;
    size_t end = text.find('}', start + 2);
    if (end == std::string::npos) {
      error = "unclosed placeholder in \"" + text + "\"";
      return std::nullopt;
    }
    std::string name = text.substr(start + 2, end - start - 2);
    auto it = vars.find(name);
    if (it == vars.end()) {
      error = "unknown placeholder ${" + name + "}";
      return std::nullopt;
    }
    out.append(text, pos, start - pos);
    out += it->second;
    pos = end + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool read_string(const Json& obj, const char* key, std::string& out, bool required,
                 const std::map<std::string, std::string>& vars, std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) error = std::string("missing \"") + key + "\"";
    return !required;
  }
  if (!it->is_string()) {
    error = std::string("\"") + key + "\" must be a string";
    return false;
  }
  auto s = substitute(it->get<std::string>(), vars, error);
  if (!s) return false;
  out = std::move(*s);
  return true;
}

bool read_strings(const Json& obj, const char* key, std::vector<std::string>& out, bool required,
                  const std::map<std::string, std::string>& vars, std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) error = std::string("missing \"") + key + "\"";
    return !required;
  }
  if (!it->is_array()) {
    error = std::string("\"") + key + "\" must be an array of strings";
    return false;
  }
  for (const auto& v : *it) {
    if (!v.is_string()) {
      error = std::string("\"") + key + "\" must be an array of strings";
      return false;
    }
    auto s = substitute(v.get<std::string>(), vars, error);
    if (!s) return false;
    out.push_back(std::move(*s));
  }
  return true;
}

std::string dashed(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

struct Resolver {
  const std::map<std::string, PermissionManifest>& standard;
  const std::map<std::string, PermissionManifest>& own;
  std::string error;

  const PermissionManifest* manifest(const std::string& name) const {
    if (auto it = own.find(name); it != own.end()) return &it->second;
    if (auto it = standard.find(name); it != standard.end()) return &it->second;
    return nullptr;
  }

  // Appends (manifest, entry) for every permission `id` stands for.
  bool expand(const std::string& id, const std::string& context_manifest,
              std::vector<std::pair<std::string, const PermissionEntry*>>& out,
              std::set<std::string>& open_sets) {
    std::string manifest_name, name;
    if (manifest(id)) {
      manifest_name = id;
      name = "default";
    } else if (size_t colon = id.rfind(':'); colon != std::string::npos) {
      manifest_name = id.substr(0, colon);
      name = id.substr(colon + 1);
    } else {
      manifest_name = context_manifest;
      name = id;
    }
    const PermissionManifest* m = manifest(manifest_name);
    if (!m) {
      error = "unknown manifest \"" + manifest_name + "\" in permission \"" + id + "\"";
      return false;
    }
    if (auto it = m->permissions.find(name); it != m->permissions.end()) {
      const PermissionEntry& e = it->second;
      if (e.scope_allowed || e.scope_denied) {
        error = "permission \"" + id + "\" carries a scope, which grants cannot hold";
        return false;
      }
      out.emplace_back(manifest_name, &e);
      return true;
    }
    const PermissionSet* set = nullptr;
    if (name == "default" && m->default_set) {
      set = &*m->default_set;
    } else if (auto it = m->sets.find(name); it != m->sets.end()) {
      set = &it->second;
    }
    if (!set) {
      error = "unknown permission \"" + id + "\"";
      return false;
    }
    std::string key = manifest_name + ":" + name;
    if (!open_sets.insert(key).second) {
      error = "permission set \"" + key + "\" includes itself";
      return false;
    }
    for (const auto& member : set->members)
      if (!expand(member, manifest_name, out, open_sets)) return false;
    open_sets.erase(key);
    return true;
  }
};

}  // namespace

std::variant<Capability, Failure> parse_capability(std::string_view json_text,
                                                   const std::map<std::string, std::string>& vars) {
  Json doc = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Failure{"a capability must be a JSON object"};

  static const std::set<std::string> known = {"identifier", "description", "local", "windows",
                                              "webviews", "remote", "permissions"};
  for (const auto& [key, _] : doc.items())
    if (!known.count(key)) return Failure{"unknown member \"" + key + "\" in capability"};

  Capability cap;
  std::string error;
  if (!read_string(doc, "identifier", cap.identifier, true, vars, error) ||
      !read_string(doc, "description", cap.description, false, vars, error) ||
      !read_strings(doc, "windows", cap.windows, false, vars, error) ||
      !read_strings(doc, "webviews", cap.webviews, false, vars, error) ||
      !read_strings(doc, "permissions", cap.permissions, true, vars, error)) {
    return Failure{error};
  }
  if (cap.identifier.empty()) return Failure{"\"identifier\" must not be empty"};
  if (auto it = doc.find("local"); it != doc.end()) {
    if (!it->is_boolean()) return Failure{"\"local\" must be true or false"};
    cap.local = it->get<bool>();
  }
  if (auto it = doc.find("remote"); it != doc.end()) {
    if (!it->is_object()) return Failure{"\"remote\" must be an object"};
    for (const auto& [key, _] : it->items())
      if (key != "urls") return Failure{"unknown member \"" + key + "\" in \"remote\""};
    if (!read_strings(*it, "urls", cap.remote_urls, true, vars, error)) return Failure{error};
  }
  return cap;
}

std::string allow_permission_name(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission_name(std::string_view command) { return "deny-" + dashed(command); }

PermissionManifest manifest_for_commands(const std::vector<std::string>& commands) {
  PermissionManifest m;
  for (const auto& c : commands) {
    PermissionEntry allow;
    allow.identifier = allow_permission_name(c);
    allow.commands_allowed = {c};
    PermissionEntry deny;
    deny.identifier = deny_permission_name(c);
    deny.commands_denied = {c};
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  return m;
}

std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == kOwnManifest) return std::string(command);
  if (manifest.substr(0, 5) == "core:") manifest.remove_prefix(5);
  return "plugin:" + std::string(manifest) + "|" + std::string(command);
}

std::variant<TablesSpec, Failure> resolve_capabilities(
    const std::map<std::string, PermissionManifest>& own, const std::vector<Capability>& capabilities) {
  for (const auto& [name, _] : own)
    if (standard_manifests().count(name)) return Failure{"manifest " + name + " is defined twice"};

  TablesSpec spec;
  spec.manifests = own;
  spec.has_own_manifest = own.count(kOwnManifest) > 0;

  Resolver resolver{standard_manifests(), own, {}};
  std::set<std::string> seen;
  for (const auto& cap : capabilities) {
    if (!seen.insert(cap.identifier).second)
      return Failure{"capability " + cap.identifier + " is defined twice"};

    // One grant per origin the capability names: its local pages first, then
    // each remote pattern in the order written.
    std::vector<GrantSpec> per_origin;
    if (cap.local) per_origin.push_back(GrantSpec{std::nullopt, cap.windows, cap.webviews, std::nullopt});
    for (const auto& u : cap.remote_urls)
      per_origin.push_back(GrantSpec{u, cap.windows, cap.webviews, std::nullopt});

    for (const auto& id : cap.permissions) {
      std::vector<std::pair<std::string, const PermissionEntry*>> entries;
      std::set<std::string> open_sets;
      if (!resolver.expand(id, kOwnManifest, entries, open_sets))
        return Failure{"capability " + cap.identifier + ": " + resolver.error};
      for (const auto& [manifest, entry] : entries) {
        for (const auto& c : entry->commands_allowed) {
          auto& list = spec.grants[command_key(manifest, c)];
          list.insert(list.end(), per_origin.begin(), per_origin.end());
        }
        for (const auto& c : entry->commands_denied) {
          auto& list = spec.denials[command_key(manifest, c)];
          list.insert(list.end(), per_origin.begin(), per_origin.end());
        }
      }
    }
  }
  return spec;
}

}  // namespace acl
