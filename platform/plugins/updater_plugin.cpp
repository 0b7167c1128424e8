// The updater plugin: hands the program an update facility preset from the
// configuration's "updater" settings, the running version and this build's
// platform, installing over the folder the running program lives in.
#include <mutex>

#include <tovrel/settings.h>

#include "plugins/plugins.h"
#include "shell/app_core.h"
#include "updater/updater.h"

namespace plugins {
namespace {

class Updater : public shell::UpdaterPlugin {
 public:
  shell::Status on_build(shell::AppHandle& app) override {
    std::lock_guard lock(mutex_);
    app_ = app;
    return {};
  }

  shell::Result<updater::UpdaterBuilder> builder() override {
    shell::AppHandle app;
    {
      std::lock_guard lock(mutex_);
      app = app_;
    }
    if (!app.core()) return shell::make_error("the updater plugin is not built yet");

    updater::Config config;
    const auto& all = app.context().config.plugins;
    if (auto own = all.find("updater"); own != all.end() && own->is_object()) {
      if (auto e = own->find("endpoints"); e != own->end() && e->is_array())
        for (const auto& url : *e)
          if (url.is_string()) config.endpoints.push_back(url.get<std::string>());
      if (auto k = own->find("pubkey"); k != own->end() && k->is_string()) config.pubkey_base64 = k->get<std::string>();
      // Absent means the facility's default: the signed version is required.
      if (auto r = own->find("requireSignedVersion"); r != own->end() && r->is_boolean())
        config.require_signed_version = r->get<bool>();
    }
    config.current_version = app.package_version();
    config.target = tovrel::settings::kUpdateTarget;

    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return shell::make_error("cannot find the running program: " + ec.message());
    config.install_dir = exe.parent_path();
    config.executable_name = exe.filename().string();
    config.user_agent = app.context().config.product_name + "/" + config.current_version;
    return updater::UpdaterBuilder(std::move(config));
  }

 private:
  std::mutex mutex_;
  shell::AppHandle app_;
};

}  // namespace

std::shared_ptr<shell::UpdaterPlugin> updater() { return std::make_shared<Updater>(); }

void set_restart_executable(const shell::AppHandle& app, std::filesystem::path executable) {
  auto core = app.core();
  if (!core) return;
  std::lock_guard lock(core->restart_mutex);
  core->restart_executable = std::move(executable);
}

}  // namespace plugins
