#include "shell/command.h"

#include <utility>

namespace shell {

CommandCall::CommandCall(std::string command, nlohmann::json args, Window window, std::string webview_label,
                         CallerOrigin origin, Reply reply)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_(std::move(window)),
      webview_label_(std::move(webview_label)),
      origin_(std::move(origin)),
      reply_(std::move(reply)) {}

CommandCall::CommandCall(CommandCall&& other) noexcept
    : command_(std::move(other.command_)),
      args_(std::move(other.args_)),
      window_(std::move(other.window_)),
      webview_label_(std::move(other.webview_label_)),
      origin_(std::move(other.origin_)),
      reply_(std::exchange(other.reply_, nullptr)),
      core_(std::move(other.core_)) {}

CommandCall& CommandCall::operator=(CommandCall&& other) noexcept {
  if (this != &other) {
    if (reply_) reply_(false, "command " + command_ + " was not answered");
    command_ = std::move(other.command_);
    args_ = std::move(other.args_);
    window_ = std::move(other.window_);
    webview_label_ = std::move(other.webview_label_);
    origin_ = std::move(other.origin_);
    reply_ = std::exchange(other.reply_, nullptr);
    core_ = std::move(other.core_);
  }
  return *this;
}

CommandCall::~CommandCall() {
  // A call nobody answered must not leave the page's promise pending.
  if (reply_) reply_(false, "command " + command_ + " was not answered");
}

namespace {
std::string arg_error(std::string_view name, std::string_view command, std::string_view what) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: " +
         std::string(what);
}
}  // namespace

Result<std::string> CommandCall::arg_string(std::string_view name) const {
  if (!args_.is_object() || !args_.contains(name))
    return make_error(arg_error(name, command_, "command " + command_ + " missing required key " + std::string(name)));
  const auto& v = args_.at(std::string(name));
  if (!v.is_string()) return make_error(arg_error(name, command_, "invalid type: expected a string"));
  return v.get<std::string>();
}

Result<int64_t> CommandCall::arg_i64(std::string_view name) const {
  if (!args_.is_object() || !args_.contains(name))
    return make_error(arg_error(name, command_, "command " + command_ + " missing required key " + std::string(name)));
  const auto& v = args_.at(std::string(name));
  // Only whole numbers written without fraction or exponent that fit 64 bits:
  // the page's JSON is read with integers kept apart from floating point.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return make_error(arg_error(name, command_, "invalid value: integer out of range for i64"));
    return v.get<int64_t>();
  }
  return make_error(arg_error(name, command_, "invalid type: expected i64"));
}

Result<bool> CommandCall::arg_bool(std::string_view name) const {
  if (!args_.is_object() || !args_.contains(name))
    return make_error(arg_error(name, command_, "command " + command_ + " missing required key " + std::string(name)));
  const auto& v = args_.at(std::string(name));
  if (!v.is_boolean()) return make_error(arg_error(name, command_, "invalid type: expected a boolean"));
  return v.get<bool>();
}

void CommandCall::resolve(nlohmann::json value) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  reply_ = nullptr;
  reply(true, value);
}

void CommandCall::reject(std::string error) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  reply_ = nullptr;
  reply(false, error);
}

}  // namespace shell
