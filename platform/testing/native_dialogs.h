// The test backend's object model for page dialogs: a web view's delegate is
// a fake object whose class name a test chooses, and modal alerts are
// answered by a test.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/native_dialogs.h"

namespace testing_backend {

struct FakeDelegateClass {
  std::string name;
  std::map<shell::native::PanelKind, shell::native::PanelMethod> methods;
};

struct FakeDelegate {
  FakeDelegateClass* cls = nullptr;
  int refs = 0;
};

// What the fake web view (a TestWindow's native web view) has as delegate.
void set_fake_delegate(shell::NativeWebView web_view, FakeDelegate* delegate);
FakeDelegate* fake_delegate(shell::NativeWebView web_view);
// How many times set_ui_delegate was called for the web view.
int delegate_sets(shell::NativeWebView web_view);

// Answers run_modal; records what it was shown.
extern std::function<shell::native::ModalResult(const shell::native::ModalAlert&)> modal_responder;

// Delivers a page's dialog request as the web view would.
bool deliver_panel(shell::NativeWebView web_view, shell::native::PanelRequest request);

}  // namespace testing_backend
