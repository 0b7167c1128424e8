// Setup and its pieces: JSON strings for page scripts, the page integration
// script, the notice presentation, the restart marker and the bundle path.
#include <gtest/gtest.h>

#include <tovrel/settings.h>

#include "app/json_string.h"
#include "shell/bridge.h"
#include "app/setup.h"
#include "tests/support.h"
#include "self_update/install.h"

namespace tovrel_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TEST(JsonString, Table) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // The NUL row needs an explicit length, because a plain C string would end before the byte and
  // repeat the empty row. The last row splits its literal because a hex escape takes in every hex
  // digit after it, and "b" is one.
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\path", "\"C:\\\\path\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x01\x0b\x0e\x1a\x1f", "\"\\u0001\\u000b\\u000e\\u001a\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"a/b</script>", "\"a/b</script>\""},
      {"\u00E9\u2028\u2029\U0001F600", "\"\u00E9\u2028\u2029\U0001F600\""},
      {"'single'", "\"'single'\""},
      {"line one\n\nline two", "\"line one\\n\\nline two\""},
      // An error text from the system may not be UTF-8; the script must be.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(tovrel::json_string(c.text), c.literal) << c.literal;
}

TEST(PageInitScript, PlaceholdersFilled) {
  // Both modes run through all the checks, since the mode is the one argument and must change
  // nothing but the `notices` line.
  for (auto mode : {tovrel::NoticeMode::Always, tovrel::NoticeMode::Background}) {
    const std::string script = tovrel::fill_page_init_script(mode);
    // A placeholder left anywhere in the script would reach the page as an undefined name, so not
    // one occurrence may remain.
    for (const char* placeholder : {"__OWN_HOSTS__", "__VERSION__", "__PLATFORM__", "__TITLEBAR__", "__NOTICES__"})
      EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
    EXPECT_NE(script.find("const ownHosts = [\"app.tovrel.example\",\"tovrel.example\"];"), std::string::npos);
    // The version is expected as json_string writes it, quotes included, so this check follows the
    // setting when the version changes.
    EXPECT_NE(script.find("const version = " + tovrel::json_string(tovrel::settings::kVersion) + ";"),
              std::string::npos);
    EXPECT_NE(script.find("const platform = \"macos\";"), std::string::npos);
    EXPECT_NE(script.find("const titlebar = \"overlay\";"), std::string::npos);
    const char* notices = mode == tovrel::NoticeMode::Always ? "const notices = \"always\";"
                                                             : "const notices = \"background\";";
    EXPECT_NE(script.find(notices), std::string::npos);
    // The script finds the shell's bridge under the shell's name.
    EXPECT_NE(script.find(std::string("window.") + shell::kBridgeGlobal + ";"), std::string::npos);
  }
}

class SetupTest : public ProgramTest {};

// The return value tells setup which mode the page script must get. A backend that accepts the
// presentation gives Always and prints nothing; one that fails gives Background and a single
// stderr line that ends in the backend's reason.
TEST_F(SetupTest, NoticePresentation) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tovrel::install_notice_presentation(t.app), tovrel::NoticeMode::Always);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(t.notifications->presenting);

  // The first call left `presenting` set. A rebuilt application starts over, so the last check
  // speaks of the failing call alone. The failure text has to be set after the rebuild, which
  // replaces `t`.
  rebuild({});
  t.notifications->fail = "the delegate class is not there";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tovrel::install_notice_presentation(t.app), tovrel::NoticeMode::Background);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovrel: a notice stays quiet while the app is in front: the delegate class is not there\n");
  EXPECT_FALSE(t.notifications->presenting);
}

class MarkerFreshness : public ProgramTest {
 protected:
  fs::path marker() {
    fs::path p = home->root() / "marker";
    write_file(p, "front");
    return p;
  }
};

// Fresh means an age from 0 up to, but not including, 120 s: 119999999999 ns passes and 120 s does
// not. A modification time in the future is not fresh either, even by one nanosecond.
TEST_F(MarkerFreshness, Table) {
  struct Case {
    std::chrono::nanoseconds age;  // now minus the modification time
    bool fresh;
  };
  const Case cases[] = {
      {0ns, true},
      {1s, true},
      {119900ms, true},
      {119999999999ns, true},
      {120s, false},
      {120001ms, false},
      {3600s, false},
      {-1ns, false},
      {-10s, false},
  };
  const fs::path p = marker();
  // One instant serves both to set the file's time and to judge it. With a second reading of the
  // clock the row one nanosecond short of 120 s would already be too old.
  const Clock::time_point now = Clock::now();
  for (const auto& c : cases) {
    // The cast brings the age to the clock's own tick, so that the difference is a
    // Clock::time_point again, as set_mtime takes it.
    set_mtime(p, now - std::chrono::duration_cast<Clock::duration>(c.age));
    EXPECT_EQ(tovrel::marker_is_fresh(p, now), c.fresh) << c.age.count() << " ns";
  }
  // A file that is not there counts as not fresh, and the call must not throw.
  EXPECT_FALSE(tovrel::marker_is_fresh(home->root() / "missing", now));
}

TEST(BundleOf, Table) {
  struct Case {
    const char* executable;
    std::optional<std::string> bundle;
  };
  // A bundle is found when the executable lies in <name>.app/Contents/MacOS, and the answer is the
  // path up to and including ".app". The suffix is matched with its case and at the end of the
  // folder's name, the name before it may not be empty, and "Contents" may not be left out. Other
  // paths, the empty one too, give no bundle.
  const Case cases[] = {
      {"/Applications/Tovrel.app/Contents/MacOS/tovrel", "/Applications/Tovrel.app"},
      {"/Tovrel.app/Contents/MacOS/tovrel", "/Tovrel.app"},
      {"/home/me/Apps/Tovrel.app/Contents/MacOS/tovrel", "/home/me/Apps/Tovrel.app"},
      {"/usr/local/bin/tovrel", std::nullopt},
      {"/usr/lib/tovrel/bin/tovrel", std::nullopt},
      {"/Applications/Tovrel.APP/Contents/MacOS/tovrel", std::nullopt},
      {"/Applications/Tovrel.app.bak/Contents/MacOS/tovrel", std::nullopt},
      {"/Applications/.app/Contents/MacOS/tovrel", std::nullopt},
      {"/Tovrel.app/MacOS/tovrel", std::nullopt},
      {"Contents/MacOS/tovrel", std::nullopt},
      {"tovrel", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = tovrel::bundle_of(c.executable);
    // The path is turned into a string inside the optional, so that "no bundle" stays distinct
    // from an empty path in the comparison.
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.bundle) << c.executable;
  }
}

class RestartMarkerTest : public ProgramTest {
 protected:
  void write_marker(const std::string& text, std::chrono::nanoseconds age) {
    write_file(marker_path(), text);
    // Writing the file sets its time to now, so the ageing must come second. A negative age gives
    // a time in the future. The handler is passed no instant of its own, so it sees the file
    // slightly older than asked; a 120 s marker is therefore surely old.
    set_mtime(marker_path(), Clock::now() - std::chrono::duration_cast<Clock::duration>(age));
  }
  // Runs the marker step as setup does; gives the bundles asked to come to front.
  std::vector<std::string> handle(const fs::path& executable) {
    // The callback fills this local by reference, so the helper relies on on_main having finished
    // the work when it returns.
    std::vector<std::string> fronts;
    on_main([&] {
      tovrel::handle_restart_marker(t.app, executable,
                                    [&](fs::path bundle) { fronts.push_back(bundle.string()); });
    });
    return fronts;
  }
};

// Two decisions are separate here. A fresh marker brings the main window forward whatever it says,
// even when empty. The bundle is asked to the front only if the text, trimmed of white space
// (U+3000 and U+00A0 included), is exactly "front" and the executable lies in a bundle. An old or
// future marker does neither.
TEST_F(RestartMarkerTest, Table) {
  const fs::path in_bundle = "/Applications/Tovrel.app/Contents/MacOS/tovrel";
  const fs::path outside = "/usr/local/bin/tovrel";
  const std::vector<std::string> forward = {"unminimize", "show", "focus"};
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no marker
    std::chrono::nanoseconds age;
    fs::path executable;
    bool brought_forward;
    bool front;
  };
  const Case cases[] = {
      {"front", "front", 1s, in_bundle, true, true},
      {"front with a line end", "front\n", 1s, in_bundle, true, true},
      {"front in Unicode spaces", "\u3000 front\r\n\u00A0", 1s, in_bundle, true, true},
      {"front outside a bundle", "front", 1s, outside, true, false},
      {"front without an executable path", "front", 1s, fs::path(), true, false},
      {"behind", "behind", 1s, in_bundle, true, false},
      {"other text", "Front", 1s, in_bundle, true, false},
      {"empty", "", 1s, in_bundle, true, false},
      {"not UTF-8", "front\xff", 1s, in_bundle, true, false},
      {"old front", "front", 120s, in_bundle, false, false},
      {"very old", "front", 86400s, in_bundle, false, false},
      {"from the future", "front", -30s, in_bundle, false, false},
      {"no marker", std::nullopt, 0s, in_bundle, false, false},
  };
  for (const auto& c : cases) {
    // Each row needs its own home folder and window, or the calls recorded for one row would count
    // in the next.
    rebuild({});
    auto main = main_window();
    if (c.content) write_marker(*c.content, c.age);
    auto fronts = handle(c.executable);
    EXPECT_EQ(main->calls(), c.brought_forward ? forward : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(fronts, c.front ? std::vector<std::string>{"/Applications/Tovrel.app"} : std::vector<std::string>{})
        << c.name;
    // Fresh or not, the marker acts once.
    EXPECT_FALSE(fs::exists(marker_path())) << c.name;
  }
}

// A missing main window is no failure: the bundle is still asked to come to front and the marker
// is still used up.
TEST_F(RestartMarkerTest, FreshMarkerWithoutMainWindow) {
  write_marker("front", 1s);
  auto fronts = handle("/Applications/Tovrel.app/Contents/MacOS/tovrel");
  EXPECT_EQ(fronts, std::vector<std::string>{"/Applications/Tovrel.app"});
  EXPECT_FALSE(fs::exists(marker_path()));
}

// The other tests write and look for the marker at the fixture's marker_path(). If the program
// used another place, their checks that the marker is gone would prove nothing, so the two paths
// are tied together here.
TEST_F(RestartMarkerTest, MarkerPathIsInTheDataDirectory) {
  auto path = tovrel::restart_marker_path(t.app);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, marker_path());
}

// The whole setup on the test backend, in a build without an update schedule.
TEST_F(SetupTest, SetupApp) {
  rebuild(AppOptions::without_schedule());
  // This failure makes setup choose Background, which the initialization script below must then
  // carry.
  t.notifications->fail = "no delegate class";
  // Of the four start links only the first and last may navigate. The second has a foreign scheme
  // and the third leads into /api/, so both are dropped without stopping the links after them.
  t.deep_link->start_urls = std::vector<url::Url>{*url::Url::parse("tovrel://open/first"),
                                                  *url::Url::parse("https://example.org/"),
                                                  *url::Url::parse("tovrel://open/api/x"),
                                                  *url::Url::parse("tovrel://open/second?x=1")};
  write_file(marker_path(), "behind");
  ::testing::internal::CaptureStderr();
  // Starting from an error means that an ok status can only come from setup_app having run.
  shell::Status status = shell::make_error("not run");
  on_main([&] { status = tovrel::setup_app(t.app); });
  // The capture is ended before the first ASSERT, which would otherwise leave the test with stderr
  // still captured.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status.ok()) << status.error().message;

  auto main = t.backend->window("main");
  ASSERT_TRUE(main);
  const auto& config = main->config();
  EXPECT_EQ(config.label, "main");
  EXPECT_EQ(config.title, "Tovrel");
  EXPECT_EQ(config.local_page, "index.html");
  EXPECT_EQ(config.width, 1280);
  EXPECT_EQ(config.height, 860);
  EXPECT_EQ(config.min_width, 480);
  EXPECT_EQ(config.min_height, 600);
  EXPECT_TRUE(config.overlay_titlebar);
  EXPECT_TRUE(config.hidden_title);
  EXPECT_EQ(config.traffic_light_position, std::make_pair(16.0, 22.0));
  EXPECT_FALSE(config.drag_drop_enabled);
  EXPECT_FALSE(config.background_throttling);
  EXPECT_EQ(config.initialization_script, tovrel::fill_page_init_script(tovrel::NoticeMode::Background));
  // Calling an empty std::function throws, so the handlers must be known to be set before they are
  // tried.
  ASSERT_TRUE(config.on_navigation && config.on_new_window && config.on_download);
  EXPECT_EQ(config.on_navigation(*url::Url::parse("about:config")), shell::NavigationAnswer::Refuse);
  EXPECT_EQ(config.on_navigation(*url::Url::parse("https://app.tovrel.example/")), shell::NavigationAnswer::Load);

  // Diagnostic lines, then the update line.
  const std::string version = tovrel::settings::kVersion;
  EXPECT_EQ(err,
            "tovrel: a notice stays quiet while the app is in front: no delegate class\n"
            "tovrel: the page's own dialogs stay silent: the web view has no delegate\n"
            "tovrel: update: running " +
                version + ", not asking for updates\n");
  EXPECT_EQ(log_messages(), std::vector<std::string>{"running " + version + ", not asking for updates"});

  // The marker was fresh: forward; then the start links in order.
  std::vector<std::string> expected = {"unminimize", "show", "focus",
                                       "navigate https://app.tovrel.example/first", "unminimize", "show", "focus",
                                       "navigate https://app.tovrel.example/second?x=1", "unminimize", "show",
                                       "focus"};
  EXPECT_EQ(main->calls(), expected);
  EXPECT_FALSE(fs::exists(marker_path()));

  // Later links arrive as the event.
  main->clear_calls();
  // The payload is a JSON array of link texts. The queue is drained before the check, so that work
  // posted to the main loop is counted.
  t.app.emit("deep-link://new-url", R"(["tovrel://open/third"])");
  t.backend->drain();
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"navigate https://app.tovrel.example/third", "unminimize", "show",
                                                     "focus"}));
}

TEST_F(SetupTest, SetupFailsWhenTheWindowCannotBeMade) {
  rebuild(AppOptions::without_schedule());
  main_window();  // "main" is taken already
  shell::Status status;
  ::testing::internal::CaptureStderr();
  on_main([&] { status = tovrel::setup_app(t.app); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(status.ok());
  // No log file means that setup stopped at the window, before it wrote the "running" line.
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(SetupTest, BringForwardWithoutMainDoesNothing) {
  tovrel::bring_main_window_forward(t.app);
  // The backend is asked directly, because the fixture's main_window() would make the window that
  // must be absent.
  EXPECT_EQ(t.backend->window("main"), nullptr);
  auto main = main_window();
  // A call from another thread takes effect once the main loop is drained. Exactly three calls
  // afterwards also show that the earlier call, made without a window, left nothing queued.
  std::thread other([&] { tovrel::bring_main_window_forward(t.app); });
  other.join();
  t.backend->drain();
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
}

}  // namespace
}  // namespace tovrel_test
