// The single-instance plugin: the shell's side of instance_socket.h.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "plugins/instance_socket.h"
#include "plugins/plugins.h"

namespace plugins {
namespace {

// Holds launches back until the program has set itself up: a launch that
// arrives while the application is still being built would otherwise find
// no window to act on.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;

  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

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
                                   [app, gate = gate_, on_second = on_second_](instance::Launch launch) mutable {
                                     gate->wait();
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

  void on_ready(shell::AppHandle& app) override {
    // Queued behind the setup handler, which runs in the same turn of the
    // loop as this call.
    if (!app.run_on_main([gate = gate_] { gate->release(); })) gate_->release();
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
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::mutex mutex_;
  std::unique_ptr<instance::Listener> listener_;
};

}  // namespace

shell::PluginPtr single_instance(shell::SecondInstanceHandler on_second) {
  return std::make_shared<SingleInstance>(std::move(on_second));
}

}  // namespace plugins
