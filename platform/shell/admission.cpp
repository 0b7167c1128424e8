#include "shell/admission.h"

#include "acl/admission.h"

namespace shell {

std::optional<std::string> refuse_call(const GeneratedContext& context, const CommandCall& call) {
  acl::CallerOrigin origin;
  if (call.origin().local)
    origin = acl::Local{};
  else if (call.origin().url)
    origin = acl::Remote{*call.origin().url};
  else
    return acl::refusal_text(call.command());
  const std::string window_label = call.window() ? call.window().label() : std::string();
  auto verdict = acl::admit(context.permission_tables, call.command(), window_label, call.webview_label(), origin);
  if (auto* refused = std::get_if<acl::Refused>(&verdict)) return refused->message;
  return std::nullopt;
}

}  // namespace shell
