// The page's alert, confirm and prompt as native modal alerts.
#pragma once

#include <optional>
#include <string>

#include "shell/native_dialogs.h"
#include "shell/window.h"

namespace tovrel {

struct AlertAnswer {
  bool confirmed = false;  // ended with the first button, "OK"
  std::string text;        // the field's text; empty without a field
};

// Adds the three panel methods to the web view's delegate class, once.
void install_page_dialogs(shell::NativeWebView web_view);
// Nothing when called off the main thread (no alert is made).
std::optional<AlertAnswer> run_alert(const std::string& message, bool with_cancel,
                                     const std::optional<std::string>& field_text);
void page_alert(shell::native::PanelRequest request);
void page_confirm(shell::native::PanelRequest request);
void page_prompt(shell::native::PanelRequest request);

}  // namespace tovrel
