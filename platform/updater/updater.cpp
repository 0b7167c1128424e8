#include "updater/updater.h"

#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/transport.h"
#include "value/semver.h"

namespace updater {

namespace detail {
struct Settings {
  Config config;
  minisign::PublicKey key;
  value::SemVer current;
  std::chrono::milliseconds request_timeout;
};
}  // namespace detail

namespace {

constexpr size_t kManifestLimit = 1024 * 1024;

Result<void> verify_release(const detail::Settings& s, const Update& update,
                            const std::vector<uint8_t>& archive) {
  std::optional<std::string_view> version;
  if (s.config.require_signed_version) version = update.version;
  return minisign::verify(s.key, update.signature, archive, version);
}

}  // namespace

Result<Updater> UpdaterBuilder::build() const {
  auto key = minisign::parse_public_key_base64(config_.pubkey_base64);
  if (!key) return key.error();
  if (config_.endpoints.empty()) return fail("no update endpoint is configured");
  for (const std::string& endpoint : config_.endpoints) {
    if (!transport::is_https_url(endpoint)) {
      return fail("the update endpoint " + endpoint + " is not an https address");
    }
  }
  auto current = value::parse_semver(config_.current_version);
  if (!current) return fail("the running version \"" + config_.current_version + "\" is not a semantic version");
  if (config_.target.empty()) return fail("no update target is configured");
  auto settings = std::make_shared<detail::Settings>(
      detail::Settings{config_, key.value(), std::move(*current), timeout_});
  return Updater(std::move(settings));
}

Result<std::optional<Update>> Updater::check() const {
  const detail::Settings& s = *settings_;
  transport::Options options;
  options.purpose = transport::Purpose::Manifest;
  options.timeout = s.request_timeout;
  options.max_bytes = kManifestLimit;
  options.ca_file = s.config.ca_file;
  options.user_agent = s.config.user_agent;
  options.accept = "application/json";

  Error last = fail("no update endpoint is configured");
  for (const std::string& endpoint : s.config.endpoints) {
    auto body = transport::fetch(endpoint, options);
    if (!body) {
      last = body.error();
      continue;
    }
    const auto& bytes = body.value();
    auto manifest =
        parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), s.config.target);
    if (!manifest) {
      last = manifest.error();
      continue;
    }
    Manifest& m = manifest.value();
    if (!transport::is_https_url(m.url)) {
      last = fail("the release's download address is not an https address");
      continue;
    }
    if (value::compare(m.semver, s.current) <= 0) return std::optional<Update>();

    Update update;
    update.version = std::move(m.version);
    update.current_version = s.config.current_version;
    update.target = s.config.target;
    update.url = std::move(m.url);
    update.signature = std::move(m.signature);
    update.notes = std::move(m.notes);
    update.pub_date = std::move(m.pub_date);
    update.settings_ = settings_;
    return std::optional<Update>(std::move(update));
  }
  return last;
}

Result<std::vector<uint8_t>> Update::download(const ProgressFn& on_chunk, const FinishFn& on_finish) const {
  if (!settings_) return fail("this update did not come from a check");
  const detail::Settings& s = *settings_;
  transport::Options options;
  options.purpose = transport::Purpose::Archive;
  options.timeout = download_timeout_.value_or(std::chrono::milliseconds(0));
  options.ca_file = s.config.ca_file;
  options.user_agent = s.config.user_agent;
  options.on_chunk = on_chunk;
  auto archive = transport::fetch(url, options);
  if (!archive) return archive.error();
  if (on_finish) on_finish();
  if (auto verified = verify_release(s, *this, archive.value()); !verified) return verified.error();
  return archive;
}

Result<void> Update::install(const std::vector<uint8_t>& archive) const {
  if (!settings_) return fail("this update did not come from a check");
  const detail::Settings& s = *settings_;
  if (auto verified = verify_release(s, *this, archive); !verified) return verified;
  return install::replace_tree(archive, s.config.install_dir, s.config.executable_name);
}

std::filesystem::path Update::installed_executable() const {
  if (!settings_) return {};
  return settings_->config.install_dir / settings_->config.executable_name;
}

}  // namespace updater
