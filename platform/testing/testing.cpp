#include "testing/testing.h"

#include <chrono>

namespace shell::native {
thread_local bool g_test_main_thread = false;
}

namespace shell {
std::shared_ptr<Backend> make_default_backend() { return std::make_shared<testing_backend::TestBackend>(); }
}  // namespace shell

namespace testing_backend {

using shell::make_error;
using shell::Status;

// ---- TestWindow ----

Status TestWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  cv_.notify_all();
  return {};
}

std::vector<std::string> TestWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void TestWindow::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool TestWindow::wait_for_calls(size_t n, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return calls_.size() >= n; });
}

Status TestWindow::eval_with_result(const std::string& script, std::function<void(std::string)> callback) {
  (void)record("eval_with_result " + script);
  if (!script_answer) return {};
  auto answer = script_answer(script);
  if (answer) callback(*answer);
  return {};
}

Status TestWindow::set_zoom(double factor) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", factor);
  return record(std::string("zoom ") + text);
}

shell::Result<bool> TestWindow::is_focused() {
  (void)record("is_focused");
  if (fail_focus_query) return make_error(*fail_focus_query);
  return focused.load();
}

shell::Result<bool> TestWindow::is_fullscreen() {
  (void)record("is_fullscreen");
  if (fail_fullscreen_query) return make_error(*fail_fullscreen_query);
  return fullscreen.load();
}

Status TestWindow::set_fullscreen(bool on) {
  fullscreen = on;
  return record(on ? "fullscreen on" : "fullscreen off");
}

shell::Result<shell::WindowPlacement> TestWindow::placement() {
  std::lock_guard lock(mutex_);
  if (!placement_) return make_error("the window is gone");
  return *placement_;
}

shell::Result<std::vector<shell::ScreenRect>> TestWindow::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void TestWindow::set_placement(std::optional<shell::WindowPlacement> placement) {
  std::lock_guard lock(mutex_);
  placement_ = placement;
}

void TestWindow::set_monitors(std::vector<shell::ScreenRect> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

Status TestWindow::set_size(int width, int height) {
  return record("size " + std::to_string(width) + "x" + std::to_string(height));
}

Status TestWindow::set_position(int x, int y) {
  return record("position " + std::to_string(x) + "," + std::to_string(y));
}

Status TestWindow::set_badge_count(std::optional<int64_t> count) {
  if (fail_badge) return make_error(*fail_badge);
  return record(count ? "badge " + std::to_string(*count) : "badge none");
}

// ---- TestBackend ----

TestBackend::TestBackend() {
  thread_ = std::thread([this] { loop(); });
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return main_id_ != std::thread::id(); });
}

TestBackend::~TestBackend() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void TestBackend::loop() {
  {
    std::lock_guard lock(mutex_);
    main_id_ = std::this_thread::get_id();
    shell::native::g_test_main_thread = true;
    cv_.notify_all();
  }
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

Status TestBackend::init(std::shared_ptr<shell::AppCore> core) {
  core_ = core;
  return {};
}

bool TestBackend::is_main_thread() const { return std::this_thread::get_id() == main_id_; }

bool TestBackend::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(work));
  cv_.notify_all();
  return true;
}

bool TestBackend::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  delayed_.emplace_back(delay, std::move(work));
  return true;
}

std::vector<std::chrono::milliseconds> TestBackend::delayed() const {
  std::lock_guard lock(mutex_);
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& [delay, work] : delayed_) delays.push_back(delay);
  return delays;
}

size_t TestBackend::run_delayed() {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    due.swap(delayed_);
  }
  on_main([&] {
    for (auto& [delay, work] : due) work();
  });
  return due.size();
}

std::optional<std::string> TestBackend::clipboard_text() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void TestBackend::set_clipboard_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

void TestBackend::on_main(const std::function<void()>& work) {
  if (is_main_thread()) {
    work();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post([&] {
    work();
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void TestBackend::drain() {
  on_main([] {});
}

shell::Result<std::shared_ptr<shell::WindowBackend>> TestBackend::create_window(const shell::WindowConfig& config) {
  auto w = std::make_shared<TestWindow>(config);
  if (prepare_window) prepare_window(*w);
  std::lock_guard lock(mutex_);
  windows_[config.label] = w;
  return std::static_pointer_cast<shell::WindowBackend>(w);
}

std::shared_ptr<TestWindow> TestBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Status TestBackend::install_menu(std::shared_ptr<shell::MenuBar> bar) {
  menu_ = std::move(bar);
  return {};
}

void TestBackend::run(std::function<void()> ready) { on_main(ready); }
void TestBackend::quit() { ++quit_calls; }

// ---- fakes ----

Status FakeOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  if (fail) return make_error(*fail);
  return {};
}
Status FakeOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  revealed_.push_back(path.string());
  if (fail) return make_error(*fail);
  return {};
}
std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
std::vector<std::string> FakeOpener::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

shell::Result<std::string> FakeClipboard::read_text() {
  if (!text) return make_error("the clipboard holds no text");
  return *text;
}

shell::Result<std::optional<std::vector<url::Url>>> FakeDeepLink::get_current() { return start_urls; }

Status FakeNotifications::set_present_in_front(bool on) {
  if (fail) return make_error(*fail);
  presenting = on;
  return {};
}

// ---- TestApp ----

std::shared_ptr<TestWindow> TestApp::make_window(const std::string& label) {
  shell::WindowConfig config;
  config.label = label;
  backend->on_main([&] { (void)app.create_window(config); });
  return backend->window(label);
}

TestApp make_test_app(shell::GeneratedContext context, const std::function<void(shell::Builder&)>& configure) {
  TestApp t;
  t.backend = std::make_shared<TestBackend>();
  t.opener = std::make_shared<FakeOpener>();
  t.clipboard = std::make_shared<FakeClipboard>();
  t.deep_link = std::make_shared<FakeDeepLink>();
  t.notifications = std::make_shared<FakeNotifications>();
  shell::Builder builder(t.backend);
  builder.plugin(t.notifications).plugin(t.opener).plugin(t.deep_link).plugin(t.clipboard);
  if (configure) configure(builder);
  std::optional<shell::Result<shell::App>> built;
  t.backend->on_main([&] { built.emplace(builder.build(std::move(context))); });
  if (!built->ok()) {
    std::fprintf(stderr, "test app could not be built: %s\n", built->error().message.c_str());
    std::abort();
  }
  t.app = built->value().handle();
  return t;
}

}  // namespace testing_backend
