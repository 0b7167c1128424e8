// The clipboard plugin: the text on the desktop clipboard (not the primary
// selection), read on the main thread as GTK requires.
#include <mutex>

#include "gtk/clipboard.h"
#include "plugins/plugins.h"

namespace plugins {
namespace {

class Clipboard : public shell::ClipboardPlugin {
 public:
  shell::Status on_build(shell::AppHandle& app) override {
    std::lock_guard lock(mutex_);
    app_ = app;
    return {};
  }

  shell::Result<std::string> read_text() override {
    shell::AppHandle app;
    {
      std::lock_guard lock(mutex_);
      app = app_;
    }
    if (!app.core()) return shell::make_error("the clipboard plugin is not built yet");
    std::optional<std::string> text;
    bool ran = app.run_on_main_sync([&text] { text = gtk_backend::clipboard_text(); });
    if (!ran) return shell::make_error("the application is shutting down");
    if (!text) return shell::make_error("the clipboard holds no text");
    return *text;
  }

 private:
  std::mutex mutex_;
  shell::AppHandle app_;
};

}  // namespace

std::shared_ptr<shell::ClipboardPlugin> clipboard() { return std::make_shared<Clipboard>(); }

}  // namespace plugins
