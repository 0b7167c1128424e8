// An in-process backend for fast tests of the program's logic: windows that
// record what they were asked to do and answer scripts as a test says, a
// menu tree in memory, and a "main thread" of its own so that the rules
// about which thread does what are exercised.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/backend.h"

namespace testing_backend {

class TestWindow : public shell::WindowBackend {
 public:
  explicit TestWindow(shell::WindowConfig config) : config_(std::move(config)) {}
  const std::string& label() const override { return config_.label; }
  const shell::WindowConfig& config() const { return config_; }

  shell::Status navigate(const std::string& url) override { return record("navigate " + url); }
  shell::Status eval(const std::string& script) override { return record("eval " + script); }
  shell::Status eval_with_result(const std::string& script, std::function<void(std::string)> callback) override;
  shell::Status set_zoom(double factor) override;
  shell::Status show() override { visible = true; return record("show"); }
  shell::Status hide() override { visible = false; return record("hide"); }
  shell::Status unminimize() override { return record("unminimize"); }
  shell::Status minimize() override { return record("minimize"); }
  shell::Status set_focus() override { return record("focus"); }
  shell::Status toggle_maximize() override { return record("toggle_maximize"); }
  shell::Status start_dragging() override { return record("start_dragging"); }
  shell::Result<bool> is_focused() override;
  shell::Result<bool> is_fullscreen() override;
  shell::Result<bool> is_visible() override { return visible.load(); }
  shell::Status set_fullscreen(bool on) override;
  shell::Result<shell::WindowPlacement> placement() override;
  shell::Result<std::vector<shell::ScreenRect>> monitors() override;
  shell::Status set_size(int width, int height) override;
  shell::Status set_position(int x, int y) override;
  shell::Status maximize() override { return record("maximize"); }
  shell::Status set_decorated(bool on) override { return record(on ? "decorated on" : "decorated off"); }
  shell::Status set_badge_count(std::optional<int64_t> count) override;
  shell::NativeWebView native_webview() override { return shell::NativeWebView{this}; }

  // What the window was asked, in order.
  std::vector<std::string> calls() const;
  void clear_calls();
  // Waits until `n` calls were recorded (true) or the time ran out.
  bool wait_for_calls(size_t n, int timeout_ms = 3000) const;

  // Answers: a failing call gives that error.
  std::optional<std::string> fail_focus_query, fail_fullscreen_query, fail_badge;
  std::atomic<bool> focused{true}, fullscreen{false}, visible{true};
  // What placement() and monitors() answer (they are not recorded as calls);
  // nothing for placement makes it fail as a window that is gone.
  void set_placement(std::optional<shell::WindowPlacement> placement);
  void set_monitors(std::vector<shell::ScreenRect> monitors);
  // Answers eval_with_result: the JSON text, or nothing for no answer ever.
  // Runs on the main thread; it may sleep to answer late.
  std::function<std::optional<std::string>(const std::string& script)> script_answer;

 private:
  shell::Status record(std::string call);
  shell::WindowConfig config_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::optional<shell::WindowPlacement> placement_ = shell::WindowPlacement{};
  std::vector<shell::ScreenRect> monitors_ = {{0, 0, 1280, 900}};
};

class TestBackend : public shell::Backend {
 public:
  TestBackend();
  ~TestBackend() override;
  shell::Status init(std::shared_ptr<shell::AppCore> core) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> work) override;
  // Held, not timed: a test runs delayed work when it chooses.
  bool post_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  shell::Result<std::shared_ptr<shell::WindowBackend>> create_window(const shell::WindowConfig& config) override;
  shell::Status install_menu(std::shared_ptr<shell::MenuBar> bar) override;
  void run(std::function<void()> ready) override;
  void quit() override;
  std::optional<std::string> clipboard_text() override;

  // Runs work on the test main thread and waits.
  void on_main(const std::function<void()>& work);
  // Waits until everything queued so far has run.
  void drain();
  std::shared_ptr<TestWindow> window(const std::string& label) const;
  std::shared_ptr<shell::MenuBar> installed_menu() const { return menu_; }
  std::atomic<int> quit_calls{0};
  // The delays of the work post_after holds, in the order posted.
  std::vector<std::chrono::milliseconds> delayed() const;
  // Runs the held delayed work on the test main thread (work it posts
  // meanwhile is held for the next call); how many ran.
  size_t run_delayed();
  // Runs on each new window before anything else sees it (to set its
  // answers).
  std::function<void(TestWindow&)> prepare_window;
  // What clipboard_text() answers.
  void set_clipboard_text(std::optional<std::string> text);

 private:
  void loop();
  std::weak_ptr<shell::AppCore> core_;
  std::shared_ptr<shell::MenuBar> menu_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed_;
  std::optional<std::string> clipboard_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id main_id_;
  std::map<std::string, std::shared_ptr<TestWindow>> windows_;
};

// Stand-ins for the plugins the program talks to.
class FakeOpener : public shell::OpenerPlugin {
 public:
  shell::Status open_url(const std::string& url) override;
  shell::Status reveal_item_in_dir(const std::filesystem::path& path) override;
  std::vector<std::string> opened() const;
  std::vector<std::string> revealed() const;
  std::optional<std::string> fail;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_, revealed_;
};

class FakeClipboard : public shell::ClipboardPlugin {
 public:
  shell::Result<std::string> read_text() override;
  std::optional<std::string> text;
};

class FakeDeepLink : public shell::DeepLinkPlugin {
 public:
  shell::Result<std::optional<std::vector<url::Url>>> get_current() override;
  std::optional<std::vector<url::Url>> start_urls;
};

class FakeNotifications : public shell::NotificationsPlugin {
 public:
  shell::Status set_present_in_front(bool on) override;
  std::optional<std::string> fail;
  bool presenting = false;
};

// An application on the test backend with the program's real configuration
// record shape (filled by the caller) and the fakes registered.
struct TestApp {
  std::shared_ptr<TestBackend> backend;
  shell::AppHandle app;
  std::shared_ptr<FakeOpener> opener;
  std::shared_ptr<FakeClipboard> clipboard;
  std::shared_ptr<FakeDeepLink> deep_link;
  std::shared_ptr<FakeNotifications> notifications;
  // Makes a window on the test main thread.
  std::shared_ptr<TestWindow> make_window(const std::string& label);
};

// Builds an application on a fresh test backend: `configure` registers
// states and handlers on the builder (the fakes are registered first).
TestApp make_test_app(shell::GeneratedContext context,
                      const std::function<void(shell::Builder&)>& configure = {});

}  // namespace testing_backend
