#include "dialogs/page_dialogs.h"

#include <cstdio>
#include <exception>

namespace tovrel {

namespace native = shell::native;

namespace {

constexpr long kFirstButton = 1000;

void report_install_failure(const std::string& why) {
  std::fprintf(stderr, "tovrel: the page's own dialogs stay silent: %s\n", why.c_str());
  std::fflush(stderr);
}

// Entered from the toolkit's frames: nothing may travel back out of them.
template <class F>
void guarded(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    std::fprintf(stderr, "tovrel: unexpected failure in a page dialog\n");
    std::abort();
  }
}

}  // namespace

void install_page_dialogs(shell::NativeWebView web_view) {
  guarded([&] {
    std::optional<native::Object> delegate = native::ui_delegate(web_view);
    if (!delegate || !*delegate) return report_install_failure("the web view has no delegate");
    std::string name = native::class_name(*delegate);
    if (name.find(native::kWebViewDelegateClass) == std::string::npos)
      return report_install_failure("the web view's delegate is " + name + ", not the library's " +
                                    native::kWebViewDelegateClass);
    // A method the class already has stays as it is.
    (void)native::class_add_panel_method(*delegate, native::PanelKind::Alert, page_alert);
    (void)native::class_add_panel_method(*delegate, native::PanelKind::Confirm, page_confirm);
    (void)native::class_add_panel_method(*delegate, native::PanelKind::Prompt, page_prompt);
    // Setting the delegate again makes the web view take up the new methods.
    native::set_ui_delegate(web_view, std::nullopt);
    native::set_ui_delegate(web_view, delegate);
  });
}

std::optional<AlertAnswer> run_alert(const std::string& message, bool with_cancel,
                                     const std::optional<std::string>& field_text) {
  if (!native::is_main_thread()) return std::nullopt;
  native::ModalAlert alert;
  alert.message = message;
  alert.buttons.push_back("OK");
  if (with_cancel) alert.buttons.push_back("Cancel");
  alert.field_text = field_text;
  native::ModalResult result = native::run_modal(alert);
  AlertAnswer answer;
  answer.confirmed = result.response == kFirstButton;
  if (field_text) answer.text = result.field_text;
  return answer;
}

void page_alert(native::PanelRequest request) {
  guarded([&] {
    (void)run_alert(request.message.value_or(""), false, std::nullopt);
    if (request.done) request.done();
  });
}

void page_confirm(native::PanelRequest request) {
  guarded([&] {
    auto answer = run_alert(request.message.value_or(""), true, std::nullopt);
    if (request.done_confirm) request.done_confirm(answer && answer->confirmed);
  });
}

void page_prompt(native::PanelRequest request) {
  guarded([&] {
    std::string prompt = request.message.value_or("");
    std::string start = request.default_text.value_or("");
    auto answer = run_alert(prompt, true, start);
    if (!request.done_prompt) return;
    if (answer && answer->confirmed)
      request.done_prompt(answer->text);
    else
      request.done_prompt(std::nullopt);
  });
}

}  // namespace tovrel
