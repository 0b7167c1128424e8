// The deep-link plugin. On this desktop a link of the own scheme starts the
// program with the link as its argument (the .desktop file's
// x-scheme-handler); while the program runs, such a start is a second launch
// and reaches the single-instance handler instead. So the links this plugin
// knows are those of the first process's own command line.
#include <mutex>

#include "plugins/deep_link_args.h"
#include "plugins/instance_socket.h"
#include "plugins/plugins.h"

namespace plugins {
namespace {

class DeepLink : public shell::DeepLinkPlugin {
 public:
  shell::Status on_build(shell::AppHandle& app) override {
    const auto& settings = app.context().config.plugins;
    auto own = settings.find("deep-link");
    std::vector<std::string> schemes;
    if (own != settings.end()) schemes = deep_link_args::schemes_from_settings(*own);
    std::lock_guard lock(mutex_);
    schemes_ = std::move(schemes);
    built_ = true;
    return {};
  }

  shell::Result<std::optional<std::vector<url::Url>>> get_current() override {
    std::vector<std::string> schemes;
    {
      std::lock_guard lock(mutex_);
      if (!built_) return shell::make_error("the deep-link plugin is not built yet");
      schemes = schemes_;
    }
    auto urls = deep_link_args::own_scheme_urls(instance::current_launch().args, schemes);
    if (urls.empty()) return std::optional<std::vector<url::Url>>();
    return std::optional<std::vector<url::Url>>(std::move(urls));
  }

 private:
  std::mutex mutex_;
  bool built_ = false;
  std::vector<std::string> schemes_;
};

}  // namespace

std::shared_ptr<shell::DeepLinkPlugin> deep_link() { return std::make_shared<DeepLink>(); }

}  // namespace plugins
