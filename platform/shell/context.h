// The record of everything compiled into the program: application settings,
// package details, the window icon, the permission tables and the embedded
// launcher files. Made once at start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "acl/tables.h"
#include "value/semver.h"

namespace shell {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Position {
  uint32_t x = 0;
  uint32_t y = 0;
};

// Settings of the bundling step; nothing reads them at run time.
struct Packaging {
  std::string rpm_release;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  Size dmg_window_size;
  Position dmg_app_position;
  Position dmg_applications_folder_position;
  uint32_t android_min_sdk_version = 0;
};

// Settings of the shell's plugins by plugin name ("deep-link", "updater").
using PluginSettings = nlohmann::json;

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string bundle_identifier;
  std::string content_security_policy;
  std::vector<std::string> capabilities;  // enabled capability ids
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  Packaging packaging;
  PluginSettings plugins = nlohmann::json::object();
};

struct PackageDetails {
  std::string name;
  value::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 8-bit RGBA pixels, rows from the top; the bytes are constant data.
struct WindowIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;
};

enum class PolicyDirective { Script, Style };

// A source added to a directive of a served page's policy ("'sha256-…'").
struct PolicyHash {
  PolicyDirective directive = PolicyDirective::Script;
  std::string source;

  friend bool operator==(const PolicyHash&, const PolicyHash&) = default;
};

// The embedded launcher files. Keys are paths under the launcher folder with
// a leading "/" ("/index.html") and compare byte for byte; the bytes are
// brotli-compressed constant data.
class AssetTable {
 public:
  using Files = std::map<std::string, std::span<const uint8_t>, std::less<>>;
  using PageHashes = std::map<std::string, std::vector<PolicyHash>, std::less<>>;

  AssetTable() = default;
  AssetTable(Files files, std::vector<PolicyHash> policy_hashes, PageHashes page_policy_hashes);

  // The stored (compressed) bytes of a file; nothing for an unknown key.
  std::optional<std::span<const uint8_t>> get(std::string_view key) const;
  const Files& files() const { return files_; }

  // Added to the policy of every HTML page served.
  const std::vector<PolicyHash>& policy_hashes() const { return policy_hashes_; }
  // Added for that page only; empty for a key with no entry.
  const std::vector<PolicyHash>& page_policy_hashes(std::string_view key) const;
  const PageHashes& all_page_policy_hashes() const { return page_policy_hashes_; }

  // The policy to send with the HTML page `key`: `policy` with every source of
  // policy_hashes() and then of page_policy_hashes(key) appended to its
  // directive, after the sources already there. A directive the policy lacks
  // is added at its end.
  std::string served_policy(std::string_view policy, std::string_view key) const;

 private:
  Files files_;
  std::vector<PolicyHash> policy_hashes_;
  PageHashes page_policy_hashes_;
};

struct GeneratedContext {
  AppConfig config;
  PackageDetails package;
  WindowIcon window_icon;
  acl::PermissionTables permission_tables;
  AssetTable assets;
};

}  // namespace shell
