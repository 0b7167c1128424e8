#include "shell/window.h"

#include <condition_variable>
#include <mutex>

#include "shell/app_core.h"

namespace shell {

Window::Window(std::shared_ptr<WindowBackend> impl, std::shared_ptr<AppCore> core)
    : impl_(std::move(impl)), core_(std::move(core)) {}

const std::string& Window::label() const { return impl_->label(); }

namespace {

// Setters: on the main thread at once; from elsewhere queued in order.
template <class F>
Status carry(const std::shared_ptr<AppCore>& core, const std::shared_ptr<WindowBackend>& impl, F op) {
  if (!impl) return make_error("the window is gone");
  if (core->backend->is_main_thread()) return op(*impl);
  if (!core->backend->post([impl, op] { (void)op(*impl); })) return make_error("the event loop is not running");
  return {};
}

// Questions: wait for the main thread's answer.
template <class T, class F>
Result<T> ask(const std::shared_ptr<AppCore>& core, const std::shared_ptr<WindowBackend>& impl, F op) {
  if (!impl) return make_error("the window is gone");
  if (core->backend->is_main_thread()) return op(*impl);
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<T>> answer;
  };
  auto slot = std::make_shared<Slot>();
  if (!core->backend->post([impl, op, slot] {
        Result<T> r = op(*impl);
        std::lock_guard lock(slot->m);
        slot->answer.emplace(std::move(r));
        slot->cv.notify_all();
      }))
    return make_error("the event loop is not running");
  std::unique_lock lock(slot->m);
  slot->cv.wait(lock, [&] { return slot->answer.has_value(); });
  return std::move(*slot->answer);
}

}  // namespace

Status Window::navigate(const url::Url& target) const {
  return carry(core_, impl_, [href = target.href()](WindowBackend& w) { return w.navigate(href); });
}
Status Window::eval(std::string script) const {
  return carry(core_, impl_, [script = std::move(script)](WindowBackend& w) { return w.eval(script); });
}
Status Window::eval_with_result(std::string script, std::function<void(std::string)> callback) const {
  return carry(core_, impl_, [script = std::move(script), callback = std::move(callback)](WindowBackend& w) {
    return w.eval_with_result(script, callback);
  });
}
Status Window::set_zoom(double factor) const {
  return carry(core_, impl_, [factor](WindowBackend& w) { return w.set_zoom(factor); });
}
Status Window::show() const { return carry(core_, impl_, [](WindowBackend& w) { return w.show(); }); }
Status Window::hide() const { return carry(core_, impl_, [](WindowBackend& w) { return w.hide(); }); }
Status Window::unminimize() const { return carry(core_, impl_, [](WindowBackend& w) { return w.unminimize(); }); }
Status Window::minimize() const { return carry(core_, impl_, [](WindowBackend& w) { return w.minimize(); }); }
Status Window::set_focus() const { return carry(core_, impl_, [](WindowBackend& w) { return w.set_focus(); }); }
Status Window::toggle_maximize() const {
  return carry(core_, impl_, [](WindowBackend& w) { return w.toggle_maximize(); });
}
Status Window::start_dragging() const {
  return carry(core_, impl_, [](WindowBackend& w) { return w.start_dragging(); });
}
Status Window::set_fullscreen(bool on) const {
  return carry(core_, impl_, [on](WindowBackend& w) { return w.set_fullscreen(on); });
}
Status Window::set_size(int width, int height) const {
  return carry(core_, impl_, [width, height](WindowBackend& w) { return w.set_size(width, height); });
}
Status Window::set_position(int x, int y) const {
  return carry(core_, impl_, [x, y](WindowBackend& w) { return w.set_position(x, y); });
}
Status Window::maximize() const { return carry(core_, impl_, [](WindowBackend& w) { return w.maximize(); }); }
Status Window::set_decorated(bool on) const {
  return carry(core_, impl_, [on](WindowBackend& w) { return w.set_decorated(on); });
}
Status Window::set_badge_count(std::optional<int64_t> count) const {
  return carry(core_, impl_, [count](WindowBackend& w) { return w.set_badge_count(count); });
}
Status Window::with_webview(std::function<void(NativeWebView)> work) const {
  return carry(core_, impl_, [work = std::move(work)](WindowBackend& w) -> Status {
    work(w.native_webview());
    return {};
  });
}
Result<bool> Window::is_focused() const {
  return ask<bool>(core_, impl_, [](WindowBackend& w) { return w.is_focused(); });
}
Result<bool> Window::is_fullscreen() const {
  return ask<bool>(core_, impl_, [](WindowBackend& w) { return w.is_fullscreen(); });
}
Result<bool> Window::is_visible() const {
  return ask<bool>(core_, impl_, [](WindowBackend& w) { return w.is_visible(); });
}
Result<WindowPlacement> Window::placement() const {
  return ask<WindowPlacement>(core_, impl_, [](WindowBackend& w) { return w.placement(); });
}
Result<std::vector<ScreenRect>> Window::monitors() const {
  return ask<std::vector<ScreenRect>>(core_, impl_, [](WindowBackend& w) { return w.monitors(); });
}

}  // namespace shell
