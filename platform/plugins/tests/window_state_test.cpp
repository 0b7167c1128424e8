// The window-state plugin on the in-process backend: what it gives a window
// from the file, when and what it writes as the window changes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "plugins/plugins.h"
#include "plugins/window_state_file.h"
#include "shell/app_core.h"
#include "testing/testing.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ws = plugins::window_state_file;
using Kind = shell::WindowEvent::Kind;

constexpr const char* kBundle = "example.tovrel.window-state-test";
// What the program keeps: size, position, maximized, decorations, full screen.
constexpr uint32_t kProgramFlags = ws::kSize | ws::kPosition | ws::kMaximized | ws::kDecorations | ws::kFullscreen;
constexpr uint32_t kAll = kProgramFlags | ws::kVisible;

shell::WindowPlacement normal(int x, int y, int width, int height) {
  shell::WindowPlacement p;
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  p.on_screen = true;
  p.visible = true;
  return p;
}

class WindowStatePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace("tovrel-window-state");
    root_ = dir_->path();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    file_ = root_ / kBundle / ".window-state.json";
  }

  void TearDown() override {
    app_ = {};
    backend_.reset();
    if (old_config_)
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    dir_.reset();
  }

  void start(uint32_t flags) {
    backend_ = std::make_shared<testing_backend::TestBackend>();
    plugin_ = plugins::window_state(".window-state.json", flags);
    shell::Builder builder(backend_);
    builder.plugin(plugin_);
    shell::GeneratedContext context;
    context.config.bundle_identifier = kBundle;
    std::optional<shell::Result<shell::App>> built;
    backend_->on_main([&] { built.emplace(builder.build(std::move(context))); });
    ASSERT_TRUE(built->ok()) << built->error().message;
    app_ = built->value().handle();
  }

  // A window whose answers are set before the plugin sees it.
  std::shared_ptr<testing_backend::TestWindow> make_window(
      const std::string& label, std::vector<shell::ScreenRect> monitors = {{0, 0, 1280, 900}}) {
    backend_->prepare_window = [&](testing_backend::TestWindow& w) { w.set_monitors(monitors); };
    backend_->on_main([&] {
      shell::WindowConfig config;
      config.label = label;
      ASSERT_TRUE(app_.create_window(config).ok());
    });
    backend_->prepare_window = nullptr;
    return backend_->window(label);
  }

  void event(const std::string& label, Kind kind) {
    backend_->on_main([&] {
      shell::WindowEvent e;
      e.kind = kind;
      app_.core()->dispatch_window_event(label, e);
    });
  }

  void exit_on_main() {
    backend_->on_main([&] { plugin_->on_exit(app_); });
  }

  void write(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }

  // The file as JSON, or null when it is not there.
  nlohmann::json saved() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return nullptr;
    return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  }

  std::optional<tovrel::test::TempDir> dir_;
  fs::path root_, file_;
  std::optional<std::string> old_config_;
  std::shared_ptr<testing_backend::TestBackend> backend_;
  shell::PluginPtr plugin_;
  shell::AppHandle app_;
};

TEST_F(WindowStatePlugin, AWindowGetsWhatTheFileHoldsWithinTheKeptProperties) {
  const std::string file =
      R"({"main":{"width":900,"height":700,"x":120,"y":40,"maximized":true,"fullscreen":true,)"
      R"("decorated":false,"visible":false},"other":{"width":300,"height":200}})";
  struct Case {
    const char* name;
    uint32_t flags;
    std::vector<std::string> calls;
  } cases[] = {
      {"the program's set: visibility is never given back", kProgramFlags,
       {"size 900x700", "position 120,40", "decorated off", "maximize", "fullscreen on"}},
      {"every property", kAll,
       {"size 900x700", "position 120,40", "decorated off", "maximize", "fullscreen on", "hide"}},
      {"size only", ws::kSize, {"size 900x700"}},
      {"position and full screen", ws::kPosition | ws::kFullscreen, {"position 120,40", "fullscreen on"}},
      {"nothing", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(file);
    start(c.flags);
    EXPECT_EQ(make_window("main")->calls(), c.calls);
    EXPECT_EQ(make_window("third")->calls(), std::vector<std::string>{});
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStatePlugin, APositionOffEveryMonitorIsNotGivenBack) {
  struct Case {
    const char* name;
    int x, y;
    std::vector<shell::ScreenRect> monitors;
    bool moved;
  } cases[] = {
      {"on the only monitor", 100, 100, {{0, 0, 1280, 900}}, true},
      {"right of the only monitor", 1300, 100, {{0, 0, 1280, 900}}, false},
      {"above it", 100, -50, {{0, 0, 1280, 900}}, false},
      {"on a second monitor to the right", 1500, 100, {{0, 0, 1280, 900}, {1280, 0, 1920, 1080}}, true},
      {"on a monitor left of the origin", -800, 10, {{-1024, 0, 1024, 768}, {0, 0, 1280, 900}}, true},
      {"no monitors known", 100, 100, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(R"({"main":{"width":640,"height":480,"x":)" + std::to_string(c.x) + R"(,"y":)" + std::to_string(c.y) +
          "}}");
    start(kProgramFlags);
    std::vector<std::string> expected = {"size 640x480"};
    if (c.moved) expected.push_back("position " + std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(make_window("main", c.monitors)->calls(), expected);
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStatePlugin, ChangesAreWrittenOnceTheDelayIsOverWithTheStateThen) {
  start(kProgramFlags);
  auto window = make_window("main");
  window->set_placement(normal(10, 20, 800, 600));
  event("main", Kind::Moved);
  event("main", Kind::Resized);
  // Nothing is written while changes may still be coming.
  EXPECT_TRUE(saved().is_null());
  auto delays = backend_->delayed();
  ASSERT_FALSE(delays.empty());
  for (auto d : delays) EXPECT_EQ(d, std::chrono::milliseconds(500));
  // The state is read when the delay is over, not when the event came.
  window->set_placement(normal(30, 40, 1000, 700));
  backend_->run_delayed();
  EXPECT_EQ(saved(), nlohmann::json::parse(R"({"main":{"width":1000,"height":700,"x":30,"y":40,
      "maximized":false,"fullscreen":false,"decorated":true}})"));
}

TEST_F(WindowStatePlugin, WhileMaximizedFullScreenMinimizedOrHiddenTheSizeAndPlaceBeforeAreKept) {
  struct Case {
    const char* name;
    std::function<void(shell::WindowPlacement&)> change;
    bool maximized, fullscreen;
  } cases[] = {
      {"maximized", [](shell::WindowPlacement& p) { p.maximized = true; }, true, false},
      {"full screen", [](shell::WindowPlacement& p) { p.fullscreen = true; }, false, true},
      {"minimized", [](shell::WindowPlacement& p) { p.minimized = true; }, false, false},
      {"hidden", [](shell::WindowPlacement& p) { p.on_screen = p.visible = false; }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(kProgramFlags);
    auto window = make_window("main");
    window->set_placement(normal(10, 20, 800, 600));
    event("main", Kind::Resized);
    backend_->run_delayed();
    shell::WindowPlacement now = normal(0, 0, 1280, 900);
    c.change(now);
    window->set_placement(now);
    event("main", Kind::StateChanged);
    backend_->run_delayed();
    auto main = saved()["main"];
    EXPECT_EQ(main["width"], 800);
    EXPECT_EQ(main["height"], 600);
    EXPECT_EQ(main["x"], 10);
    EXPECT_EQ(main["y"], 20);
    EXPECT_EQ(main["maximized"], c.maximized);
    EXPECT_EQ(main["fullscreen"], c.fullscreen);
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStatePlugin, VisibilityIsWrittenOnlyWhenKept) {
  for (uint32_t flags : {kProgramFlags, kAll}) {
    SCOPED_TRACE(flags);
    start(flags);
    auto window = make_window("main");
    auto hidden = normal(5, 5, 700, 500);
    hidden.on_screen = hidden.visible = false;
    window->set_placement(hidden);
    event("main", Kind::StateChanged);
    backend_->run_delayed();
    auto main = saved()["main"];
    if (flags & ws::kVisible)
      EXPECT_EQ(main["visible"], false);
    else
      EXPECT_FALSE(main.contains("visible"));
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStatePlugin, AClosedWindowIsWrittenAtOnce) {
  start(kProgramFlags);
  auto window = make_window("main");
  window->set_placement(normal(10, 20, 800, 600));
  event("main", Kind::Moved);
  window->set_placement(normal(50, 60, 640, 480));
  event("main", Kind::Destroyed);
  // Without waiting for the delay, with the state it had when it closed.
  auto main = saved()["main"];
  EXPECT_EQ(main["x"], 50);
  EXPECT_EQ(main["width"], 640);
}

TEST_F(WindowStatePlugin, AtExitTheCurrentStateIsWrittenWithoutWaiting) {
  write(R"({"main":{"width":900,"height":700,"x":120,"y":40}})");
  start(kProgramFlags);
  auto window = make_window("main");
  window->set_placement(normal(1, 2, 1100, 800));
  exit_on_main();
  EXPECT_EQ(saved(), nlohmann::json::parse(R"({"main":{"width":1100,"height":800,"x":1,"y":2,
      "maximized":false,"fullscreen":false,"decorated":true}})"));
}

TEST_F(WindowStatePlugin, ADamagedFileIsIgnoredAndReplaced) {
  for (const char* text : {"{\"main\":{\"width\":900,", "[900, 700]", ""}) {
    SCOPED_TRACE(text);
    write(text);
    start(kProgramFlags);
    auto window = make_window("main");
    EXPECT_EQ(window->calls(), std::vector<std::string>{});
    window->set_placement(normal(3, 4, 500, 650));
    event("main", Kind::Resized);
    backend_->run_delayed();
    EXPECT_EQ(saved()["main"]["height"], 650);
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStatePlugin, OtherWindowsInTheFileAreKeptAndAGoneWindowKeepsItsLastState) {
  write(R"({"other":{"width":300,"height":200}})");
  start(kProgramFlags);
  auto window = make_window("main");
  window->set_placement(normal(10, 20, 800, 600));
  event("main", Kind::Resized);
  // Gone by the time the delay is over: what was known stays.
  window->set_placement(std::nullopt);
  backend_->run_delayed();
  auto file = saved();
  EXPECT_EQ(file["other"], nlohmann::json::parse(R"({"width":300,"height":200})"));
  EXPECT_EQ(file.count("main"), 0u);
  window->set_placement(normal(10, 20, 800, 600));
  event("main", Kind::Resized);
  backend_->run_delayed();
  EXPECT_EQ(saved()["main"]["width"], 800);
  EXPECT_EQ(saved()["other"]["width"], 300);
}

}  // namespace
