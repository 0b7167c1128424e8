#include "testing/native_dialogs.h"

#include <map>
#include <mutex>

#include "testing/testing.h"

namespace testing_backend {

namespace {
std::mutex g_mutex;
std::map<void*, FakeDelegate*> g_delegates;
std::map<void*, int> g_sets;
}  // namespace

std::function<shell::native::ModalResult(const shell::native::ModalAlert&)> modal_responder;

void set_fake_delegate(shell::NativeWebView web_view, FakeDelegate* delegate) {
  std::lock_guard lock(g_mutex);
  g_delegates[web_view.handle] = delegate;
}

FakeDelegate* fake_delegate(shell::NativeWebView web_view) {
  std::lock_guard lock(g_mutex);
  auto it = g_delegates.find(web_view.handle);
  return it == g_delegates.end() ? nullptr : it->second;
}

int delegate_sets(shell::NativeWebView web_view) {
  std::lock_guard lock(g_mutex);
  return g_sets[web_view.handle];
}

bool deliver_panel(shell::NativeWebView web_view, shell::native::PanelRequest request) {
  FakeDelegate* d = fake_delegate(web_view);
  if (!d || !d->cls) return false;
  auto it = d->cls->methods.find(request.kind);
  if (it == d->cls->methods.end()) return false;
  it->second(std::move(request));
  return true;
}

}  // namespace testing_backend

namespace shell::native {

using testing_backend::FakeDelegate;

const char* const kWebViewDelegateClass = "WebKitWebView";

Object::Object(void* ptr) : ptr_(ptr) {
  if (ptr_) ++static_cast<FakeDelegate*>(ptr_)->refs;
}
Object::Object(const Object& other) : Object(other.ptr_) {}
Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copy(other);
    std::swap(ptr_, copy.ptr_);
  }
  return *this;
}
Object::~Object() {
  if (ptr_) --static_cast<FakeDelegate*>(ptr_)->refs;
}

std::optional<Object> ui_delegate(NativeWebView web_view) {
  FakeDelegate* d = testing_backend::fake_delegate(web_view);
  if (!d) return std::nullopt;
  return Object(d);
}

void set_ui_delegate(NativeWebView web_view, const std::optional<Object>& delegate) {
  {
    std::lock_guard lock(testing_backend::g_mutex);
    ++testing_backend::g_sets[web_view.handle];
  }
  testing_backend::set_fake_delegate(web_view, delegate ? static_cast<FakeDelegate*>(delegate->get()) : nullptr);
}

std::string class_name(const Object& object) {
  auto* d = static_cast<FakeDelegate*>(object.get());
  return d && d->cls ? d->cls->name : std::string();
}

bool class_add_panel_method(const Object& object, PanelKind kind, PanelMethod method) {
  auto* d = static_cast<FakeDelegate*>(object.get());
  if (!d || !d->cls) return false;
  return d->cls->methods.emplace(kind, std::move(method)).second;
}

bool is_main_thread() {
  // The test main thread is the backend's; tests that call from elsewhere
  // see "not the main thread".
  extern thread_local bool g_test_main_thread;
  return g_test_main_thread;
}

ModalResult run_modal(const ModalAlert& alert) {
  if (testing_backend::modal_responder) return testing_backend::modal_responder(alert);
  return ModalResult{1000, alert.field_text.value_or("")};
}

}  // namespace shell::native
