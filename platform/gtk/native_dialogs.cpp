// The toolkit layer of the page dialogs on GTK. The web view is its own UI
// delegate: the delegate's "class" is the web view's GType, and a panel
// method is kept per GType and dialog kind. Every web view of the backend
// has a "script-dialog" handler that hands alert, confirm and prompt to the
// method kept for its type and kind, and leaves the dialog to WebKit when
// there is none. Clearing the delegate disconnects that handler; setting it
// connects it again.
#include "shell/native_dialogs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "gtk/backend.h"
#include "gtk/native_dialogs_gtk.h"

namespace shell::native {

const char* const kWebViewDelegateClass = "WebKitWebView";

Object::Object(void* ptr) : ptr_(ptr) {
  if (ptr_) g_object_ref(ptr_);
}
Object::Object(const Object& other) : Object(other.ptr_) {}
Object& Object::operator=(const Object& other) {
  if (this != &other) {
    if (other.ptr_) g_object_ref(other.ptr_);
    if (ptr_) g_object_unref(ptr_);
    ptr_ = other.ptr_;
  }
  return *this;
}
Object::~Object() {
  if (ptr_) g_object_unref(ptr_);
}

namespace {

constexpr const char* kHandlerKey = "tovrel-script-dialog-handler";

// The added methods, per type and kind. Main thread only.
std::map<std::pair<GType, PanelKind>, PanelMethod>& methods() {
  static std::map<std::pair<GType, PanelKind>, PanelMethod> table;
  return table;
}

const PanelMethod* method_for(GType type, PanelKind kind) {
  auto it = methods().find({type, kind});
  return it == methods().end() ? nullptr : &it->second;
}

// Answers the dialog exactly once. WebKit finishes a dialog either when its
// last reference goes (the answer set by then is taken) or through
// webkit_script_dialog_close; the latter is only allowed once the signal
// handler has returned, since WebKit drops its own reference right after
// the handler and closing earlier makes it drop a dialog it no longer has.
struct DialogAnswer {
  WebKitScriptDialog* dialog;
  bool answered = false;
  bool handler_returned = false;
  explicit DialogAnswer(WebKitScriptDialog* d) : dialog(webkit_script_dialog_ref(d)) {}
  ~DialogAnswer() {
    // A method that dropped its completion later still ends the dialog.
    if (!answered && handler_returned) webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
  void finish() {
    if (answered) return;
    answered = true;
    if (handler_returned) webkit_script_dialog_close(dialog);
  }
};

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  PanelKind kind;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: kind = PanelKind::Alert; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: kind = PanelKind::Confirm; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = PanelKind::Prompt; break;
    default: return FALSE;  // "leave this page?" stays WebKit's
  }
  const PanelMethod* method = method_for(G_OBJECT_TYPE(view), kind);
  if (!method) return FALSE;

  PanelRequest request;
  request.kind = kind;
  if (const char* message = webkit_script_dialog_get_message(dialog)) request.message = message;
  if (kind == PanelKind::Prompt) {
    const char* start = webkit_script_dialog_prompt_get_default_text(dialog);
    request.default_text = start ? start : "";
  }
  auto answer = std::make_shared<DialogAnswer>(dialog);
  request.done = [answer] { answer->finish(); };
  request.done_confirm = [answer](bool yes) {
    if (answer->answered) return;
    webkit_script_dialog_confirm_set_confirmed(answer->dialog, yes);
    answer->finish();
  };
  request.done_prompt = [answer](std::optional<std::string> text) {
    if (answer->answered) return;
    // Without a text the page's prompt() gives null.
    if (text) webkit_script_dialog_prompt_set_text(answer->dialog, text->c_str());
    answer->finish();
  };
  // Entered from WebKit's frames: nothing may travel back into them.
  try {
    (*method)(std::move(request));
  } catch (...) {
    std::fprintf(stderr, "tovrel: a page dialog failed unexpectedly\n");
    std::abort();
  }
  // Nobody kept the request: WebKit ends the dialog with what was set.
  if (answer.use_count() == 1)
    answer->answered = true;
  else
    answer->handler_returned = true;
  return TRUE;
}

WebKitWebView* as_web_view(void* ptr) {
  return ptr && WEBKIT_IS_WEB_VIEW(ptr) ? WEBKIT_WEB_VIEW(ptr) : nullptr;
}

}  // namespace

std::optional<Object> ui_delegate(NativeWebView web_view) {
  WebKitWebView* view = as_web_view(web_view.handle);
  if (!view || !g_object_get_data(G_OBJECT(view), kHandlerKey)) return std::nullopt;
  return Object(view);
}

void set_ui_delegate(NativeWebView web_view, const std::optional<Object>& delegate) {
  WebKitWebView* view = as_web_view(web_view.handle);
  if (!view) return;
  auto id = reinterpret_cast<gulong>(g_object_get_data(G_OBJECT(view), kHandlerKey));
  if (!delegate || !*delegate) {
    if (id) g_signal_handler_disconnect(view, id);
    g_object_set_data(G_OBJECT(view), kHandlerKey, nullptr);
    return;
  }
  // The web view is the only delegate it can have.
  if (delegate->get() != view || id) return;
  id = g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_object_set_data(G_OBJECT(view), kHandlerKey, reinterpret_cast<gpointer>(id));
}

std::string class_name(const Object& object) {
  if (!object || !G_IS_OBJECT(object.get())) return "";
  return G_OBJECT_TYPE_NAME(object.get());
}

bool class_add_panel_method(const Object& object, PanelKind kind, PanelMethod method) {
  if (!object || !G_IS_OBJECT(object.get())) return false;
  return methods().emplace(std::make_pair(G_OBJECT_TYPE(object.get()), kind), std::move(method)).second;
}

bool is_main_thread() {
  auto* backend = gtk_backend::current_backend();
  return backend && backend->is_main_thread();
}

ModalResult run_modal(const ModalAlert& alert) {
  ModalResult result;
  if (!is_main_thread()) return result;
  GtkWindow* parent = gtk_backend::active_window();
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", alert.message.c_str());
  // No window title: the alert carries its message only.
  for (size_t i = 0; i < alert.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), 1000 + static_cast<int>(i));
  if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1000);

  GtkWidget* entry = nullptr;
  if (alert.field_text) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), alert.field_text->c_str());
    gtk_widget_set_size_request(entry, alert.field_width, alert.field_height);
    // Enter in the field is the first button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
    gtk_widget_show(entry);
  }
  // Escape ends the dialog with GTK's "delete" response: not a button.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  result.response = response;
  if (entry) result.field_text = gtk_entry_get_text(GTK_ENTRY(entry));
  gtk_widget_destroy(dialog);
  return result;
}

}  // namespace shell::native

namespace gtk_backend {

void connect_script_dialogs(WebKitWebView* view) {
  shell::native::set_ui_delegate(shell::NativeWebView{view}, shell::native::Object(view));
}

}  // namespace gtk_backend
