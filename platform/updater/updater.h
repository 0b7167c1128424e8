// The update facility: finds a newer release at the update endpoint,
// downloads and verifies it, and installs it in place of the running
// program's folder. Each stage is its own unit: manifest.h (the release
// manifest), transport.h (HTTPS), minisign.h (the signature), install.h
// (unpack and swap). Every call blocks; run it on a plain thread.
//
//   auto updater = UpdaterBuilder(config).timeout(20s).build();
//   auto update = updater.value().check();           // nothing: up to date
//   update->set_download_timeout(300s);
//   auto archive = update->download({}, {});          // verified bytes
//   update->install(archive.value());                 // verified again, swapped in
//   exec(update->installed_executable())              // the caller restarts
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/result.h"

namespace updater {

struct Config {
  // Release manifest addresses, asked in order until one answers; https only.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public key file.
  std::string pubkey_base64;
  // The signature's trusted comment must carry "version:<announced version>".
  bool require_signed_version = true;
  // The running version (a semantic version); only a newer release counts.
  std::string current_version;
  // The manifest's platform key for this build, e.g. "linux-x86_64".
  std::string target;
  // Trust only these certificate authorities instead of the system's store.
  // For tests; production leaves it empty.
  std::optional<std::string> ca_file;
  // The installed program's folder, replaced as a whole, and the program's
  // file name inside it.
  std::filesystem::path install_dir;
  std::string executable_name;
  // Sent with every request; empty sends none.
  std::string user_agent;
};

// Called after each chunk of the archive: its length, and the announced total.
using ProgressFn = std::function<void(size_t chunk, std::optional<uint64_t> total)>;
// Called once the whole archive has arrived, before it is verified.
using FinishFn = std::function<void()>;

namespace detail {
struct Settings;
}

class Update {
 public:
  std::string version;  // as the manifest announces it
  std::string current_version;
  std::string target;
  std::string url;
  std::string signature;  // the signature file's text
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;

  // The whole download, from connecting until the last byte; no limit
  // unless set.
  void set_download_timeout(std::chrono::milliseconds timeout) { download_timeout_ = timeout; }

  // The complete archive, handed over only once its signature is verified
  // against the configured key (and, when required, names `version`).
  Result<std::vector<uint8_t>> download(const ProgressFn& on_chunk = {},
                                        const FinishFn& on_finish = {}) const;

  // Verifies the archive again, then replaces the installed folder with it.
  Result<void> install(const std::vector<uint8_t>& archive) const;

  // The program to start after a successful install.
  std::filesystem::path installed_executable() const;

 private:
  friend class Updater;
  std::shared_ptr<const detail::Settings> settings_;
  std::optional<std::chrono::milliseconds> download_timeout_;
};

class Updater {
 public:
  // Nothing when the endpoint offers no release newer than the running
  // version; an update for a newer one; an error text otherwise.
  Result<std::optional<Update>> check() const;

 private:
  friend class UpdaterBuilder;
  explicit Updater(std::shared_ptr<const detail::Settings> settings) : settings_(std::move(settings)) {}
  std::shared_ptr<const detail::Settings> settings_;
};

class UpdaterBuilder {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{20000};

  explicit UpdaterBuilder(Config config) : config_(std::move(config)) {}
  // Each request of a check is abandoned after this long.
  UpdaterBuilder& timeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    return *this;
  }
  const Config& config() const { return config_; }
  // Fails for a key that is not a minisign public key, no endpoint, an
  // endpoint that is not https, or a running version that is not a semantic
  // version.
  Result<Updater> build() const;

 private:
  Config config_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
};

}  // namespace updater
