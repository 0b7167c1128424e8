// Plugins extend the application: they are registered on the builder in
// order and called at fixed moments. Plugins that the program talks to
// directly (opener, clipboard, deep links, updater) are abstract here so
// that tests can stand in for them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/result.h"
#include "shell/window.h"
#include "url/url.h"

namespace updater {
class UpdaterBuilder;
}

namespace shell {

class AppHandle;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // While the application is built, before the event loop exists. An error
  // stops the build.
  virtual Status on_build(AppHandle&) { return {}; }
  // Once the event loop is ready, before the setup handler.
  virtual void on_ready(AppHandle&) {}
  // Scripts the plugin adds to every page at document start (main frame).
  virtual std::vector<std::string> page_scripts() const { return {}; }
  virtual void on_window_created(Window&) {}
  virtual void on_window_event(Window&, const WindowEvent&) {}
  // Just before the process ends (quit or restart).
  virtual void on_exit(AppHandle&) {}
  // Commands named "plugin:<name>|<command>": return true when handled
  // (the call is then answered or will be).
  virtual bool on_command(CommandCall&) { return false; }
};

using PluginPtr = std::shared_ptr<Plugin>;

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  // Opens a URL with the desktop's default handler for its scheme.
  virtual Status open_url(const std::string& url) = 0;
  // Shows a file selected in the file manager.
  virtual Status reveal_item_in_dir(const std::filesystem::path& path) = 0;
};

class ClipboardPlugin : public Plugin {
 public:
  std::string name() const override { return "clipboard-manager"; }
  virtual Result<std::string> read_text() = 0;
};

class DeepLinkPlugin : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
  // The own-scheme URLs the program was started with; nothing for none.
  virtual Result<std::optional<std::vector<url::Url>>> get_current() = 0;
};

class NotificationsPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  // Whether notices are presented while the program is in front.
  virtual Status set_present_in_front(bool on) = 0;
};

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  // A builder preset from the configuration's updater settings and the
  // running version.
  virtual Result<updater::UpdaterBuilder> builder() = 0;
};

using SecondInstanceHandler =
    std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;

}  // namespace shell
