#include "plugins/window_state_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace plugins::window_state_file {
namespace {

namespace fs = std::filesystem;

SavedWindow full(int w, int h, int x, int y) {
  SavedWindow s;
  s.width = w;
  s.height = h;
  s.x = x;
  s.y = y;
  s.maximized = false;
  s.visible = true;
  s.decorated = false;
  s.fullscreen = true;
  return s;
}

TEST(WindowStateFile, FormatAndParseRoundTrip) {
  SavedWindow partial;
  partial.width = 480;
  partial.height = 600;
  partial.maximized = true;
  SavedWindows windows = {{"main", full(1280, 860, -40, 25)}, {"other \"label\"", partial}};
  auto back = parse(format(windows));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, windows);
  EXPECT_EQ(parse(format({})), SavedWindows{});
}

TEST(WindowStateFile, TheFileIsKeyedByLabel) {
  auto parsed = parse(R"({"main":{"width":1000,"height":700,"x":10,"y":20,"maximized":false,
                          "decorated":true,"fullscreen":false}})");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->count("main"), 1u);
  const SavedWindow& w = parsed->at("main");
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.x, 10);
  EXPECT_EQ(w.y, 20);
  EXPECT_EQ(w.maximized, false);
  EXPECT_EQ(w.decorated, true);
  EXPECT_EQ(w.fullscreen, false);
  EXPECT_EQ(w.visible, std::nullopt);
}

TEST(WindowStateFile, CorruptFilesAreIgnored) {
  for (std::string text : {"", "{", "[]", "null", "42", "\"main\"", "{\"main\":{\"width\":1}", "\xff\xfe{}",
                           "{\"main\":{}} trailing"})
    EXPECT_FALSE(parse(text)) << text;
}

TEST(WindowStateFile, BadPropertiesAreLeftOut) {
  struct Case {
    const char* text;
    SavedWindow expected;
  };
  SavedWindow size_only;
  size_only.width = 800;
  size_only.height = 600;
  SavedWindow position_only;
  position_only.x = -1920;
  position_only.y = 0;
  SavedWindow decorated_only;
  decorated_only.decorated = true;
  std::vector<Case> cases = {
      {R"({"main":{"width":"800","height":600}})", {}},
      {R"({"main":{"width":800.5,"height":600}})", {}},
      {R"({"main":{"width":0,"height":600}})", {}},
      {R"({"main":{"width":-800,"height":600}})", {}},
      {R"({"main":{"width":800}})", {}},
      {R"({"main":{"width":800,"height":600,"x":"1"}})", size_only},
      {R"({"main":{"width":800,"height":600,"x":4294967296,"y":0}})", size_only},
      {R"({"main":{"width":800,"height":600,"x":1,"y":2147483648}})", size_only},
      {R"({"main":{"x":-1920,"y":0}})", position_only},
      {R"({"main":{"maximized":1,"fullscreen":"true","visible":null,"decorated":true}})", decorated_only},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->at("main"), c.expected) << c.text;
  }
  // A window entry that is not an object is passed over; the others stay.
  auto mixed = parse(R"({"broken":5,"main":{"x":-1920,"y":0}})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->count("broken"), 0u);
  EXPECT_EQ(mixed->at("main"), position_only);
}

TEST(WindowStateFile, OnlyTheKeptPropertiesRemain) {
  SavedWindow all = full(800, 600, 1, 2);
  SavedWindow program = keep_only(all, 55);
  EXPECT_EQ(program.visible, std::nullopt);
  SavedWindow expected = all;
  expected.visible = std::nullopt;
  EXPECT_EQ(program, expected);

  EXPECT_EQ(keep_only(all, 0), SavedWindow{});
  SavedWindow position = keep_only(all, kPosition);
  EXPECT_EQ(position.x, 1);
  EXPECT_EQ(position.y, 2);
  EXPECT_EQ(position.width, std::nullopt);
  EXPECT_EQ(position.maximized, std::nullopt);
}

TEST(WindowStateFile, PositionMustLieOnAMonitor) {
  // A laptop screen with a taller one to its right.
  std::vector<Rect> monitors = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
  struct Case {
    int x, y;
    bool on;
  };
  std::vector<Case> cases = {
      {0, 0, true},         {1279, 799, true},   {1280, 0, true},  {3199, 1079, true},
      {1500, 900, true},    {100, 800, false},   {-1, 0, false},   {0, -1, false},
      {3200, 0, false},     {1280, 1080, false}, {-1920, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(on_a_monitor(c.x, c.y, monitors), c.on) << c.x << "," << c.y;
  EXPECT_FALSE(on_a_monitor(0, 0, {}));
  // Edges far out must not overflow.
  EXPECT_TRUE(on_a_monitor(INT_MAX - 5, INT_MAX - 5, {{INT_MAX - 10, INT_MAX - 10, 100, 100}}));
}

class WindowStateDisk : public ::testing::Test {
 protected:
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(std::istream& in) {
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::vector<fs::path> entries() const {
    std::vector<fs::path> all;
    for (auto& e : fs::recursive_directory_iterator(dir_)) all.push_back(e.path());
    return all;
  }

  tovrel::test::TempDir temp_{"tovrel-window-state-test"};
  const fs::path dir_ = temp_.path();
};

TEST_F(WindowStateDisk, SavesIntoANewFolderAndLoadsBack) {
  fs::path file = dir_ / "config" / "example.tovrel.desktop" / ".window-state.json";
  EXPECT_FALSE(load(file)) << "no file yet";
  SavedWindows windows = {{"main", full(1000, 700, 5, 6)}};
  ASSERT_TRUE(save(file, windows));
  EXPECT_EQ(load(file), windows);
  // Nothing but the file is left behind.
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(WindowStateDisk, ACorruptFileIsReplacedOnTheNextSave) {
  fs::path file = dir_ / ".window-state.json";
  write(file, "{\"main\": {\"width\": 10");
  EXPECT_FALSE(load(file));
  SavedWindows windows = {{"main", full(900, 650, 0, 0)}};
  ASSERT_TRUE(save(file, windows));
  EXPECT_EQ(load(file), windows);
}

TEST_F(WindowStateDisk, TheFileIsReplacedNotRewrittenInPlace) {
  fs::path file = dir_ / ".window-state.json";
  ASSERT_TRUE(save(file, {{"main", full(800, 600, 1, 1)}}));
  std::ifstream old_file(file, std::ios::binary);
  ASSERT_TRUE(save(file, {{"main", full(1024, 768, 2, 2)}}));
  // A reader of the old file still sees all of the old content.
  auto old_text = read(old_file);
  auto old_parsed = parse(old_text);
  ASSERT_TRUE(old_parsed) << old_text;
  EXPECT_EQ(old_parsed->at("main").width, 800);
  EXPECT_EQ(load(file)->at("main").width, 1024);
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(WindowStateDisk, AnUnwritableFolderIsAnError) {
  fs::path blocker = dir_ / "not-a-folder";
  write(blocker, "x");
  EXPECT_FALSE(save(blocker / ".window-state.json", {{"main", full(800, 600, 0, 0)}}));
  EXPECT_FALSE(load(dir_)) << "a folder is not a state file";
}

}  // namespace
}  // namespace plugins::window_state_file
