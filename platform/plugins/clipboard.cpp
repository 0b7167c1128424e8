// The clipboard plugin: the text on the desktop clipboard (not the primary
// selection), as the backend reads it on the main thread.
#include <mutex>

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
    auto text = app.clipboard_text();
    if (!text) return text.error();
    if (!text.value()) return shell::make_error("the clipboard holds no text");
    return *text.value();
  }

 private:
  std::mutex mutex_;
  shell::AppHandle app_;
};

}  // namespace

std::shared_ptr<shell::ClipboardPlugin> clipboard() { return std::make_shared<Clipboard>(); }

}  // namespace plugins
