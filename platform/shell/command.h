// One call of a page through the bridge: `invoke(command, args)`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.h"
#include "shell/window.h"
#include "url/url.h"

namespace shell {

// Where the calling document comes from, as the web process reports the
// frame that made the call (never what the page says about itself).
struct CallerOrigin {
  bool local = false;             // served by the shell from its local origin
  std::optional<url::Url> url;    // the calling document's address
};

class AppCore;

class CommandCall {
 public:
  using Reply = std::function<void(bool ok, const nlohmann::json& value_or_error)>;

  CommandCall(std::string command, nlohmann::json args, Window window, std::string webview_label,
              CallerOrigin origin, Reply reply);
  // A moved-from call is answered already: its reply goes with the move.
  CommandCall(CommandCall&& other) noexcept;
  CommandCall& operator=(CommandCall&& other) noexcept;
  ~CommandCall();

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  // The calling window; empty when the call came from no window.
  const Window& window() const { return window_; }
  const std::string& webview_label() const { return webview_label_; }
  const CallerOrigin& origin() const { return origin_; }
  // The application the call reached (set by the shell's dispatcher).
  const std::shared_ptr<AppCore>& app_core() const { return core_; }
  void set_app_core(std::shared_ptr<AppCore> core) { core_ = std::move(core); }

  // The shell's argument reader; the error text names argument and command.
  Result<std::string> arg_string(std::string_view name) const;
  Result<int64_t> arg_i64(std::string_view name) const;
  Result<bool> arg_bool(std::string_view name) const;

  // Answer once: nothing (resolves with null), a value, or an error text.
  void resolve(nlohmann::json value = nullptr);
  void reject(std::string error);
  bool answered() const { return !reply_; }

 private:
  std::string command_;
  nlohmann::json args_;
  Window window_;
  std::string webview_label_;
  CallerOrigin origin_;
  Reply reply_;
  std::shared_ptr<AppCore> core_;
};

}  // namespace shell
