#include "config/context_builder.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "config/generated.h"
#include "tovrel/settings.h"

namespace config {

namespace ts = tovrel::settings;

std::string content_security_policy() {
  const std::string app = std::string("https://") + ts::kAppHost;
  const std::string second = std::string("https://") + ts::kSecondHost;
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' " + app + " " +
         second + " data:; connect-src " + ts::kIpcScheme + ": " + ts::kIpcLocalOrigin;
}

shell::PluginSettings plugin_settings() {
  nlohmann::json desktop = nlohmann::json::object();
  desktop["schemes"] = nlohmann::json::array({ts::kDeepLinkScheme});
  nlohmann::json deep_link = nlohmann::json::object();
  deep_link["desktop"] = std::move(desktop);

  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({ts::kUpdateEndpoint});
  updater["pubkey"] = ts::kUpdatePubkey;
  updater["requireSignedVersion"] = true;

  shell::PluginSettings plugins = nlohmann::json::object();
  plugins["deep-link"] = std::move(deep_link);
  plugins["updater"] = std::move(updater);
  return plugins;
}

shell::Result<shell::GeneratedContext> build_context(EmbeddedAssets assets) {
  auto version = value::parse_semver(ts::kVersion);
  if (!version) return shell::make_error(std::string("version \"") + ts::kVersion + "\" is not a semantic version");

  auto tables = acl::fill_tables(permission_spec());
  if (auto* f = std::get_if<acl::Failure>(&tables)) return shell::make_error("permission tables: " + f->message);

  shell::GeneratedContext ctx;
  auto& c = ctx.config;
  c.product_name = ts::kProductName;
  c.version = ts::kVersion;
  c.bundle_identifier = ts::kBundleId;
  c.content_security_policy = content_security_policy();
  c.capabilities = capability_ids();
  c.frontend_dir = "../ui";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  // Built, then moved in: GCC 12 warns falsely (-Wrestrict) on assigning
  // a one-letter string literal here.
  c.packaging.rpm_release = std::string("1");
  c.packaging.macos_minimum_system_version = "10.13";
  c.packaging.ios_minimum_system_version = "15.0";
  c.packaging.dmg_window_size = {660, 400};
  c.packaging.dmg_app_position = {180, 170};
  c.packaging.dmg_applications_folder_position = {480, 170};
  c.packaging.android_min_sdk_version = 24;
  c.plugins = plugin_settings();

  ctx.package.name = ts::kProductName;
  ctx.package.version = std::move(*version);
  ctx.package.authors = ts::kFirmName;
  ctx.package.description = ts::kDescription;
  ctx.package.package_name = ts::kPackageName;

  ctx.window_icon = {32, 32, window_icon_rgba()};
  ctx.permission_tables = std::move(std::get<acl::PermissionTables>(tables));
  ctx.assets = shell::AssetTable(std::move(assets.files), std::move(assets.policy_hashes),
                                 std::move(assets.page_policy_hashes));
  return ctx;
}

void* context_thread_body(void* arg) {
  auto* slot = static_cast<ContextThreadSlot*>(arg);
  try {
    slot->result.emplace(build_context(std::move(slot->assets)));
  } catch (const std::bad_alloc&) {
    std::terminate();  // out of memory ends the process at once
  } catch (const std::exception& e) {
    slot->result.emplace(shell::make_error(e.what()));
  }
  return nullptr;
}

shell::Result<shell::GeneratedContext> build_context_on_thread(EmbeddedAssets assets) {
  ContextThreadSlot slot{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_body, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) return shell::make_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!slot.result) return shell::make_error("the configuration thread gave no result");
  return std::move(*slot.result);
}

}  // namespace config
