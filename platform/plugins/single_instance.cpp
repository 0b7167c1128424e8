// The single-instance plugin: the shell's side of instance_socket.h.
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "plugins/instance_socket.h"
#include "plugins/plugins.h"

namespace plugins {
namespace {

class SingleInstance : public shell::Plugin {
 public:
  explicit SingleInstance(shell::SecondInstanceHandler on_second) : on_second_(std::move(on_second)) {}

  std::string name() const override { return "single-instance"; }

  shell::Status on_build(shell::AppHandle& app) override {
    auto dir = instance::instance_dir(app.context().config.bundle_identifier);
    if (!dir) return off(dir.error().message);
    // The handler runs on the listener's worker thread, with a handle of its
    // own.
    auto claimed = instance::claim(dir.value(), instance::current_launch(),
                                   [app, on_second = on_second_](instance::Launch launch) mutable {
                                     if (on_second) on_second(app, std::move(launch.args), std::move(launch.cwd));
                                   });
    if (!claimed) return off(claimed.error().message);
    if (auto* handed = std::get_if<instance::HandedOver>(&claimed.value())) {
      if (!handed->acknowledged)
        std::fprintf(stderr, "tovrel: the running instance did not confirm this launch\n");
      std::fflush(nullptr);
      // The running instance has the launch; this process opens nothing.
      ::_exit(0);
    }
    std::lock_guard lock(mutex_);
    listener_ = std::move(std::get<std::unique_ptr<instance::Listener>>(claimed.value()));
    return {};
  }

  void on_exit(shell::AppHandle&) override {
    // Let a program started after this one (an update restart included)
    // become the primary at once.
    std::lock_guard lock(mutex_);
    if (listener_) listener_->close_socket();
  }

 private:
  // Without its socket the program still runs, only without the guard
  // against a second instance.
  static shell::Status off(const std::string& why) {
    std::fprintf(stderr, "tovrel: single instance is off: %s\n", why.c_str());
    return {};
  }

  shell::SecondInstanceHandler on_second_;
  std::mutex mutex_;
  std::unique_ptr<instance::Listener> listener_;
};

}  // namespace

shell::PluginPtr single_instance(shell::SecondInstanceHandler on_second) {
  return std::make_shared<SingleInstance>(std::move(on_second));
}

}  // namespace plugins
