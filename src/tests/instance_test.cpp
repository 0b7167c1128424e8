// Second launch, reopen, return and close.
#include <gtest/gtest.h>

#include <thread>

#include "instance/instance.h"
#include "tests/support.h"
#include "self_update/install.h"

namespace tovrel_test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kForward = {"unminimize", "show", "focus"};

class InstanceTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    main = main_window();
  }
  // The single-instance plugin calls from a worker of its own.
  void second_launch(std::vector<std::string> args) {
    std::thread worker([&] { tovrel::on_second_instance(t.app, std::move(args), "/somewhere"); });
    worker.join();
    t.backend->drain();
  }
  // Waits for a call list of this length, then a little more for stragglers.
  std::vector<std::string> settled_calls(size_t n) {
    EXPECT_TRUE(main->wait_for_calls(n, 5000));
    std::this_thread::sleep_for(100ms);
    t.backend->drain();
    return main->calls();
  }
  std::shared_ptr<testing_backend::TestWindow> main;
};

TEST_F(InstanceTest, SecondLaunchWithArgumentsBringsForwardThenOpensLinksInOrder) {
  // A pending update and an idle page: a return thread would install it.
  set_pending(fake_update("0.1.5"));
  main->script_answer = [](const std::string&) { return std::optional<std::string>("\"idle\""); };
  second_launch({"/usr/bin/tovrel", "not a link", "tovrel://open/first", "tovrel://open/api", "tovrel://open/second"});
  std::vector<std::string> expected = kForward;
  for (const char* target : {"/first", "/second"}) {
    expected.push_back(std::string("navigate https://app.tovrel.example") + target);
    expected.insert(expected.end(), kForward.begin(), kForward.end());
  }
  EXPECT_EQ(settled_calls(expected.size()), expected);
  EXPECT_TRUE(has_pending());
}

TEST_F(InstanceTest, FirstArgumentIsNeverALink) {
  second_launch({"tovrel://open/zeroth", "tovrel://open/first"});
  std::vector<std::string> expected = kForward;
  expected.push_back("navigate https://app.tovrel.example/first");
  expected.insert(expected.end(), kForward.begin(), kForward.end());
  EXPECT_EQ(settled_calls(expected.size()), expected);
}

TEST_F(InstanceTest, SecondLaunchWithoutLinksStartsTheReturnThread) {
  for (auto args : {std::vector<std::string>{"/usr/bin/tovrel"}, std::vector<std::string>{}}) {
    main->clear_calls();
    second_launch(args);
    // Nothing pending: the return thread brings the window forward, without
    // asking the page.
    EXPECT_EQ(settled_calls(3), kForward) << args.size();
  }
}

TEST_F(InstanceTest, ReturnWithBusyPageKeepsTheUpdate) {
  set_pending(fake_update("0.1.5"));
  main->script_answer = [](const std::string&) { return std::optional<std::string>("\"busy\""); };
  second_launch({"/usr/bin/tovrel"});
  auto calls = settled_calls(4);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].rfind("eval_with_result ", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), kForward);
  EXPECT_TRUE(has_pending());
  EXPECT_FALSE(fs::exists(marker_path()));
  EXPECT_EQ(t.backend->quit_calls, 0);
}

TEST_F(InstanceTest, ReopenEvents) {
  struct Case {
    shell::RunEvent event;
    bool pending;
    std::vector<std::string> calls;
    bool still_pending;
  };
  using Kind = shell::RunEvent::Kind;
  const std::string probe = "eval_with_result " + std::string(tovrel::BusyProbeScript);
  const Case cases[] = {
      // A visible window: forward at once, no install even with an update.
      {{Kind::Reopen, true}, true, kForward, true},
      {{Kind::Reopen, true}, false, kForward, false},
      // Nothing visible: the return thread; a busy page keeps the update.
      {{Kind::Reopen, false}, false, kForward, false},
      {{Kind::Reopen, false}, true, {probe, "unminimize", "show", "focus"}, true},
      {{Kind::ExitRequested, false}, true, {}, true},
      {{Kind::Ready, false}, false, {}, false},
      {{Kind::Exit, false}, false, {}, false},
  };
  for (const auto& c : cases) {
    rebuild({});
    main = main_window();
    main->script_answer = [](const std::string&) { return std::optional<std::string>("\"busy\""); };
    if (c.pending) set_pending(fake_update("0.1.5"));
    on_main([&] { tovrel::handle_run_event(t.app, c.event); });
    auto calls = c.calls.empty() ? (std::this_thread::sleep_for(100ms), t.backend->drain(), main->calls())
                                 : settled_calls(c.calls.size());
    EXPECT_EQ(calls, c.calls) << static_cast<int>(c.event.kind) << " " << c.event.has_visible_windows;
    EXPECT_EQ(has_pending(), c.still_pending);
    EXPECT_EQ(t.backend->quit_calls, 0);
  }
}

TEST_F(InstanceTest, CloseRequests) {
  struct Case {
    const char* label;
    shell::WindowEvent::Kind kind;
    bool fullscreen;
    bool fullscreen_query_fails;
    bool prevented;
    std::vector<std::string> calls;
  };
  using Kind = shell::WindowEvent::Kind;
  const Case cases[] = {
      {"main", Kind::CloseRequested, false, false, true, {"is_fullscreen", "hide"}},
      {"main", Kind::CloseRequested, true, false, true, {"is_fullscreen", "fullscreen off", "hide"}},
      {"main", Kind::CloseRequested, true, true, true, {"is_fullscreen", "hide"}},
      {"Main", Kind::CloseRequested, true, false, false, {}},
      {"main2", Kind::CloseRequested, false, false, false, {}},
      {"main", Kind::Focused, true, false, false, {}},
      {"main", Kind::Destroyed, false, false, false, {}},
  };
  for (const auto& c : cases) {
    rebuild({});
    auto window = t.make_window(c.label);
    window->fullscreen = c.fullscreen;
    if (c.fullscreen_query_fails) window->fail_fullscreen_query = "no answer from the toolkit";
    shell::WindowEvent event;
    event.kind = c.kind;
    on_main([&] {
      auto w = t.app.get_window(c.label);
      ASSERT_TRUE(w);
      tovrel::handle_window_event(*w, event);
    });
    EXPECT_EQ(*event.prevented, c.prevented) << c.label;
    EXPECT_EQ(window->calls(), c.calls) << c.label;
  }
}

// A hidden window comes back out of full screen.
TEST_F(InstanceTest, CloseInFullScreenThenReopen) {
  main->fullscreen = true;
  shell::WindowEvent event;
  on_main([&] {
    auto w = t.app.get_window("main");
    tovrel::handle_window_event(*w, event);
  });
  EXPECT_TRUE(*event.prevented);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->fullscreen);
  main->clear_calls();
  on_main([&] { tovrel::handle_run_event(t.app, {shell::RunEvent::Kind::Reopen, false}); });
  EXPECT_EQ(settled_calls(3), kForward);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->fullscreen);
}

}  // namespace
}  // namespace tovrel_test
