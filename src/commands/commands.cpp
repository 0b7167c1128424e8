#include "commands/commands.h"

#include "shell/app.h"
#include "shell/app_core.h"

namespace tovrel {

namespace {

constexpr size_t kMaxUrlBytes = 8192;

void open_external(shell::CommandCall& call) {
  auto text = call.arg_string("url");
  if (!text) return call.reject(text.error().message);
  if (text.value().size() > kMaxUrlBytes) return call.reject("refused");
  auto parsed = url::Url::parse(text.value());
  if (!parsed) return call.reject("refused");
  const std::string scheme = parsed->scheme();
  if (scheme != "tel" && scheme != "http" && scheme != "https" && scheme != "mailto") return call.reject("refused");
  std::shared_ptr<shell::OpenerPlugin> opener;
  if (auto core = call.app_core()) opener = shell::AppHandle(core).plugin<shell::OpenerPlugin>();
  if (!opener) return call.reject("the opener is not available");
  if (auto opened = opener->open_url(parsed->href()); !opened) return call.reject(opened.error().message);
  call.resolve();
}

void set_badge(shell::CommandCall& call) {
  if (!call.window()) return call.reject("the command set_badge needs a calling window with a web view");
  auto count = call.arg_i64("count");
  if (!count) return call.reject(count.error().message);
  if (count.value() < 0 || count.value() > 99999) return call.reject("bad_arguments");
  std::optional<int64_t> badge;
  if (count.value() != 0) badge = count.value();
  if (auto set = call.window().set_badge_count(badge); !set) return call.reject(set.error().message);
  call.resolve();
}

}  // namespace

bool handle_own_command(shell::CommandCall& call) {
  if (call.command() == "open_external") {
    open_external(call);
    return true;
  }
  if (call.command() == "set_badge") {
    set_badge(call);
    return true;
  }
  return false;
}

}  // namespace tovrel
