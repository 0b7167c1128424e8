// Thin typed access to the toolkit's object model and modal alerts, for the
// program's page dialogs. In the GTK backend the web view is its own UI
// delegate: its runtime type name (G_OBJECT_TYPE_NAME) is the delegate's
// class name, and adding a panel method connects the web view's
// "script-dialog" handling for that kind, never twice and never replacing
// one that is there. Implemented by each backend.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/window.h"

namespace shell::native {

// A toolkit object (a GObject in the GTK backend), with a reference held
// for as long as the handle lives.
class Object {
 public:
  Object() = default;
  explicit Object(void* ptr);  // takes a new reference
  Object(const Object& other);
  Object& operator=(const Object& other);
  ~Object();
  void* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  void* ptr_ = nullptr;
};

// The UI-delegate class name of the backend's web view ("WebKitWebView").
extern const char* const kWebViewDelegateClass;

enum class PanelKind { Alert, Confirm, Prompt };

// The page's request and how to answer it. Exactly one of the completions is
// called once, on the main thread.
struct PanelRequest {
  PanelKind kind = PanelKind::Alert;
  std::optional<std::string> message;       // nothing for a nil message
  std::optional<std::string> default_text;  // prompts only
  std::function<void()> done;                                   // alert
  std::function<void(bool)> done_confirm;                       // confirm
  std::function<void(std::optional<std::string>)> done_prompt;  // prompt
};
using PanelMethod = std::function<void(PanelRequest)>;

// The web view's UI delegate, or nothing.
std::optional<Object> ui_delegate(NativeWebView web_view);
void set_ui_delegate(NativeWebView web_view, const std::optional<Object>& delegate);
// The runtime class name of an object.
std::string class_name(const Object& object);
// Adds a panel method to the object's class itself; false (and nothing
// changed) when the class already has one for that kind.
bool class_add_panel_method(const Object& object, PanelKind kind, PanelMethod method);

bool is_main_thread();

// A modal alert on the main thread: message, buttons (the first one answers
// 1000, the second 1001), and an optional text field of the given size.
struct ModalAlert {
  std::string message;
  std::vector<std::string> buttons;
  std::optional<std::string> field_text;
  int field_width = 320, field_height = 24;
};
struct ModalResult {
  long response = 0;
  std::string field_text;
};
ModalResult run_modal(const ModalAlert& alert);

}  // namespace shell::native
