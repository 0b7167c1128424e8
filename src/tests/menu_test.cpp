// The menu bar, what its own items do, the zoom arithmetic and the sign-in
// link from the clipboard.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <tovrel/settings.h>

#include "menu/menu.h"
#include "tests/support.h"
#include "zoom/zoom.h"

namespace tovrel_test {
namespace {

using shell::MenuKind;
using shell::PredefinedRole;

const char* role_name(PredefinedRole role) {
  switch (role) {
    case PredefinedRole::Separator: return "separator";
    case PredefinedRole::About: return "About";
    case PredefinedRole::Services: return "Services";
    case PredefinedRole::Hide: return "Hide";
    case PredefinedRole::HideOthers: return "HideOthers";
    case PredefinedRole::ShowAll: return "ShowAll";
    case PredefinedRole::Quit: return "Quit";
    case PredefinedRole::CloseWindow: return "CloseWindow";
    case PredefinedRole::Undo: return "Undo";
    case PredefinedRole::Redo: return "Redo";
    case PredefinedRole::Cut: return "Cut";
    case PredefinedRole::Copy: return "Copy";
    case PredefinedRole::Paste: return "Paste";
    case PredefinedRole::SelectAll: return "SelectAll";
    case PredefinedRole::Fullscreen: return "Fullscreen";
    case PredefinedRole::Minimize: return "Minimize";
    case PredefinedRole::Maximize: return "Maximize";
  }
  return "?";
}

// One line per entry: text items with id, title, shortcut and enabled flag,
// predefined items by role.
std::string describe(const shell::MenuEntry& e) {
  switch (e.kind()) {
    case MenuKind::Text:
      return "text " + e.id() + " | " + e.title() + " | " + e.accelerator().value_or("-") +
             (e.enabled() ? "" : " | disabled");
    case MenuKind::Predefined: {
      std::string line = role_name(e.role());
      if (e.about()) line += " (with metadata)";
      return line;
    }
    default:
      return "other " + e.id();
  }
}

class MenuTest : public ProgramTest {
 protected:
  void SetUp() override {
    home = std::make_unique<ScopedHome>();
    t = make_program_app(AppOptions::menu());
  }
  shell::MenuEntryPtr update_item() {
    for (auto& e : t.app.menu()->get("app_menu")->items())
      if (e->id() == "update") return e;
    return nullptr;
  }
};

TEST_F(MenuTest, TheWholeBar) {
  auto bar = t.app.menu();
  ASSERT_TRUE(bar);
  EXPECT_EQ(t.backend->installed_menu(), bar);
  struct Submenu {
    std::optional<std::string> id;
    std::string title;
    std::vector<std::string> entries;
  };
  const std::vector<Submenu> expected = {
      {"app_menu",
       "Tovrel",
       {"About (with metadata)", "text update | Check for Updates\u2026 | -", "separator", "Services", "separator",
        "Hide", "HideOthers", "ShowAll", "separator", "Quit"}},
      {std::nullopt,
       "File",
       {"text sign_in_from_clipboard | Sign In with Link from Clipboard | CmdOrCtrl+Shift+L", "separator",
        "CloseWindow"}},
      {std::nullopt, "Edit", {"Undo", "Redo", "separator", "Cut", "Copy", "Paste", "SelectAll"}},
      {std::nullopt,
       "View",
       {"text reload | Reload | CmdOrCtrl+R", "separator", "text back | Back | CmdOrCtrl+[",
        "text forward | Forward | CmdOrCtrl+]", "text home | Home | CmdOrCtrl+Shift+H", "separator",
        "text zoom_reset | Actual Size | CmdOrCtrl+0", "text zoom_in | Zoom In | CmdOrCtrl+=",
        "text zoom_out | Zoom Out | CmdOrCtrl+-", "separator", "Fullscreen"}},
      {std::nullopt, "Window", {"Minimize", "Maximize"}},
      {std::nullopt, "Help", {"text website | Tovrel Website | -"}},
  };
  auto submenus = bar->items();
  ASSERT_EQ(submenus.size(), expected.size());
  std::vector<std::string> ids;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& s = *submenus[i];
    EXPECT_EQ(s.kind(), MenuKind::Submenu);
    EXPECT_EQ(s.title(), expected[i].title);
    if (expected[i].id) {
      EXPECT_EQ(s.id(), *expected[i].id);
    }
    ids.push_back(s.id());
    std::vector<std::string> entries;
    for (auto& e : s.items()) entries.push_back(describe(*e));
    EXPECT_EQ(entries, expected[i].entries) << expected[i].title;
  }
  // The five other submenus carry no id the program knows.
  for (size_t i = 1; i < ids.size(); ++i) {
    EXPECT_NE(ids[i], "app_menu");
    EXPECT_NE(ids[i], "update");
    for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
  }
}

TEST_F(MenuTest, UpdateTitleEndsWithOneEllipsisCharacter) {
  auto item = update_item();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title(), "Check for Updates\xE2\x80\xA6");
  EXPECT_EQ(item->title().size(), 20u);
  EXPECT_TRUE(item->enabled());
  EXPECT_FALSE(item->accelerator());
}

TEST_F(MenuTest, AboutMetadata) {
  auto about = t.app.menu()->get("app_menu")->items().front();
  ASSERT_EQ(about->kind(), MenuKind::Predefined);
  ASSERT_EQ(about->role(), PredefinedRole::About);
  ASSERT_TRUE(about->about());
  const auto& m = *about->about();
  EXPECT_EQ(m.name, "Tovrel");
  EXPECT_EQ(m.version, std::string(tovrel::settings::kVersion));
  EXPECT_EQ(m.copyright, std::string(tovrel::settings::kFirmName));
  EXPECT_EQ(m.website, std::string(tovrel::settings::kSiteUrl));
}

// ---- menu actions ----

class MenuEventTest : public ProgramTest {
 protected:
  void click(const std::string& id) {
    on_main([&] { tovrel::handle_menu_event(t.app, id); });
  }
};

std::string zoom_call(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return std::string("zoom ") + text;
}

TEST_F(MenuEventTest, ZoomSequences) {
  struct Case {
    const char* name;
    double start;
    std::vector<std::string> ids;
    double expected;  // compared exactly
  };
  const std::vector<std::string> ten_in(10, "zoom_in");
  const Case cases[] = {
      {"in from 1.0", 1.0, {"zoom_in"}, 1.1},
      {"out from 1.0", 1.0, {"zoom_out"}, 0.9},
      {"ten times in", 1.0, ten_in, 2.0},
      {"in at 3.0", 3.0, {"zoom_in"}, 3.0},
      {"in at 2.95", 2.95, {"zoom_in"}, 3.0},
      {"out at 0.5", 0.5, {"zoom_out"}, 0.5},
      {"out at 0.55", 0.55, {"zoom_out"}, 0.5},
      {"reset from 2.7", 2.7, {"zoom_reset"}, 1.0},
      {"reset from 0.5", 0.5, {"zoom_reset"}, 1.0},
      {"in out in", 1.0, {"zoom_in", "zoom_out", "zoom_in"}, 1.1},
      // 1.15 + 0.1 is 1.25 exactly; the half goes away from zero.
      {"half away from zero", 1.15, {"zoom_in"}, 1.3},
  };
  auto main = main_window();
  for (const auto& c : cases) {
    zoom().value = c.start;
    main->clear_calls();
    for (const auto& id : c.ids) click(id);
    EXPECT_EQ(zoom().value, c.expected) << c.name;
    auto calls = main->calls();
    ASSERT_EQ(calls.size(), c.ids.size()) << c.name;
    EXPECT_EQ(calls.back(), zoom_call(c.expected)) << c.name;
  }
}

// Every value reached by the steps is the double nearest to a tenth.
TEST_F(MenuEventTest, ZoomStepsLandOnTenths) {
  main_window();
  for (int n = 11; n <= 35; ++n) {
    click("zoom_in");
    EXPECT_EQ(zoom().value, std::min(n, 30) / 10.0) << n;
  }
  for (int n = 29; n >= 0; --n) {
    click("zoom_out");
    EXPECT_EQ(zoom().value, std::max(n, 5) / 10.0) << n;
  }
}

TEST_F(MenuEventTest, WithoutMainWindow) {
  zoom().value = 1.7;
  for (const char* id : {"zoom_in", "zoom_out", "zoom_reset", "reload", "back", "forward", "home",
                         "sign_in_from_clipboard"})
    click(id);
  EXPECT_EQ(zoom().value, 1.7);
  EXPECT_EQ(t.backend->window("main"), nullptr);
  EXPECT_TRUE(t.opener->opened().empty());
}

TEST_F(MenuEventTest, PageActions) {
  struct Case {
    const char* id;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"reload", {"eval location.reload()"}},
      {"back", {"eval history.back()"}},
      {"forward", {"eval history.forward()"}},
      {"home", {"navigate https://app.tovrel.example/"}},
      {"Reload", {}},
      {"unknown", {}},
      {"", {}},
  };
  auto main = main_window();
  for (const auto& c : cases) {
    main->clear_calls();
    click(c.id);
    EXPECT_EQ(main->calls(), c.calls) << c.id;
  }
  EXPECT_TRUE(t.opener->opened().empty());
  EXPECT_EQ(zoom().value, 1.0);
}

TEST_F(MenuEventTest, WebsiteOpensWithoutMainWindow) {
  click("website");
  EXPECT_EQ(t.opener->opened(), std::vector<std::string>{std::string(tovrel::settings::kSiteUrl) + "/"});
}

// "update" starts a manual check on its own thread, also without "main"; the
// item shows the check and comes back.
TEST_F(MenuEventTest, UpdateActsWithoutMainWindow) {
  rebuild(AppOptions::menu());
  shell::MenuEntryPtr item;
  for (auto& e : t.app.menu()->get("app_menu")->items())
    if (e->id() == "update") item = e;
  ASSERT_TRUE(item);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> seen;
  item->set_observer([&](const shell::MenuEntry& e) {
    std::lock_guard lock(m);
    seen.emplace_back(e.title(), e.enabled());
    cv.notify_all();
  });
  click("update");
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 4; }));
  const std::string checking = "Checking for Updates\u2026", idle = "Check for Updates\u2026";
  std::vector<std::pair<std::string, bool>> expected = {
      {checking, true}, {checking, false}, {idle, false}, {idle, true}};
  EXPECT_EQ(seen, expected);
  lock.unlock();
  item->set_observer(nullptr);
}

TEST_F(MenuEventTest, SignInFromClipboard) {
  const std::string link = "https://app.tovrel.example/auth/verify?token=abc#done";
  const std::string alert =
      "eval alert(\"There is no sign-in link on the clipboard. Copy the link from the Tovrel email (right-click "
      "it, Copy Link), then try again.\")";
  struct Case {
    std::optional<std::string> clipboard;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"  \n" + link + " \r\n\t", {"navigate " + link, "show", "focus"}},
      {"\u00A0\u3000" + link + "\u2029", {"navigate " + link, "show", "focus"}},
      {link, {"navigate " + link, "show", "focus"}},
      {"https://app.tovrel.example/auth/verify?token=a bc", {alert}},
      {"https://app.tovrel.example/auth/\nverify?token=abc", {alert}},
      {"", {alert}},
      {std::nullopt, {alert}},
      {"https://evil.example/auth/verify?token=abc", {alert}},
  };
  auto main = main_window();
  for (const auto& c : cases) {
    t.clipboard->text = c.clipboard;
    main->clear_calls();
    click("sign_in_from_clipboard");
    EXPECT_EQ(main->calls(), c.calls) << c.clipboard.value_or("(no text)");
  }
}

TEST(NoSignInLinkMessage, IsTheMessageAsAJsonString) {
  const std::string message =
      "There is no sign-in link on the clipboard. Copy the link from the Tovrel email (right-click it, Copy Link), "
      "then try again.";
  EXPECT_EQ(message.size(), 123u);
  EXPECT_EQ(tovrel::no_sign_in_link_message(), "\"" + message + "\"");
}

TEST(HasTokenParam, Table) {
  struct Case {
    const char* query;
    bool has;
  };
  const Case cases[] = {
      {"token=abc", true},
      {"token=", false},
      {"token", false},
      {"", false},
      {"token=&token=abc", true},
      {"%74oken=abc", true},
      {"tok%65n=1", true},
      {"Token=abc", false},
      {"TOKEN=abc", false},
      {"&&token=x&&", true},
      {"a=1&token=x", true},
      {"token=%20", true},
      {"token=+", true},
      {"token=%", true},
      {"token%3Dabc", false},
      {"token+=abc", false},
      {"tokens=abc", false},
      {"xtoken=abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tovrel::has_token_param(c.query), c.has) << c.query;
}

TEST(ParseSignInLink, Table) {
  struct Case {
    std::string text;
    const char* result;  // the URL given back; null: refused
  };
  const Case cases[] = {
      {"https://app.tovrel.example/auth/verify?token=abc", "https://app.tovrel.example/auth/verify?token=abc"},
      {"https://tovrel.example/auth/verify?token=abc", "https://tovrel.example/auth/verify?token=abc"},
      {"https://app.tovrel.example/api/auth/magic-link/verify?token=abc&next=%2F",
       "https://app.tovrel.example/api/auth/magic-link/verify?token=abc&next=%2F"},
      {"https://APP.TOVREL.EXAMPLE/auth/verify?token=abc", "https://app.tovrel.example/auth/verify?token=abc"},
      {"https://app.tovrel.example:443/auth/verify?token=abc", "https://app.tovrel.example/auth/verify?token=abc"},
      {"https://app.tovrel.example/auth/verify?token=abc#frag", "https://app.tovrel.example/auth/verify?token=abc#frag"},
      {"https://app.tovrel.example/auth%2Fverify?token=abc", "https://app.tovrel.example/auth%2Fverify?token=abc"},
      {"https://app.tovrel.example/auth/verify?token=&token=abc",
       "https://app.tovrel.example/auth/verify?token=&token=abc"},
      {"https://app.tovrel.example/auth/verify?%74oken=abc", "https://app.tovrel.example/auth/verify?%74oken=abc"},
      {"https://app.tovrel.example/auth/verify?token=", nullptr},
      {"https://app.tovrel.example/auth/verify?token", nullptr},
      {"https://app.tovrel.example/auth/verify", nullptr},
      {"https://app.tovrel.example/auth/verify?", nullptr},
      {"https://app.tovrel.example/auth/verify?Token=abc", nullptr},
      {"https://app.tovrel.example/auth/verify#token=abc", nullptr},
      {"https://app.tovrel.example/auth/verify/?token=abc", nullptr},
      {"https://app.tovrel.example/AUTH/VERIFY?token=abc", nullptr},
      {"https://app.tovrel.example/auth/verify2?token=abc", nullptr},
      {"https://app.tovrel.example/?token=abc", nullptr},
      {"https://app.tovrel.example/x/../auth/verify?token=abc", "https://app.tovrel.example/auth/verify?token=abc"},
      {"https://app.tovrel.example/auth%2F..%2Fverify?token=abc", nullptr},
      {"http://app.tovrel.example/auth/verify?token=abc", nullptr},
      {"https://app.tovrel.example:8443/auth/verify?token=abc", nullptr},
      {"https://user@app.tovrel.example/auth/verify?token=abc", nullptr},
      {"https://user:pw@app.tovrel.example/auth/verify?token=abc", nullptr},
      {"https://evil.example/auth/verify?token=abc", nullptr},
      {"https://app.tovrel.example.evil.example/auth/verify?token=abc", nullptr},
      {"/auth/verify?token=abc", nullptr},
      {"tovrel://open/auth/verify?token=abc", nullptr},
      {"", nullptr},
      {" \t\n", nullptr},
      {"https://app.tovrel.example/auth/verify?token=a\u00A0b", nullptr},
      {"https://app.tovrel.example/auth/verify?token=a\u200Ab", nullptr},
      {"\u2003https://app.tovrel.example/auth/verify?token=abc\u0085", "https://app.tovrel.example/auth/verify?token=abc"},
  };
  for (const auto& c : cases) {
    auto got = tovrel::parse_sign_in_link(c.text);
    if (c.result) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got->href(), c.result) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text << " gave " << (got ? got->href() : "");
    }
  }
}

TEST(ParseSignInLink, LengthIsCountedAfterTrimming) {
  const std::string head = "https://app.tovrel.example/auth/verify?token=";
  const std::string at_limit = head + std::string(8192 - head.size(), 'a');
  const std::string over_limit = at_limit + "a";
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_TRUE(tovrel::parse_sign_in_link(at_limit));
  EXPECT_TRUE(tovrel::parse_sign_in_link("\n\n   " + at_limit + " \u3000\r\n"));
  EXPECT_FALSE(tovrel::parse_sign_in_link(over_limit));
  EXPECT_FALSE(tovrel::parse_sign_in_link(" " + over_limit + " "));
  // Bytes, not characters: a two-byte character that tips the length over.
  const std::string multibyte_over = head + std::string(8192 - head.size() - 1, 'a') + "\u00E9";
  ASSERT_EQ(multibyte_over.size(), 8193u);
  EXPECT_FALSE(tovrel::parse_sign_in_link(multibyte_over));
}

TEST(NextZoom, HalvesGoAwayFromZero) {
  EXPECT_EQ(tovrel::next_zoom("zoom_in", 1.15), 1.3);
  EXPECT_EQ(tovrel::next_zoom("zoom_out", 1.35), 1.3);
}

}  // namespace
}  // namespace tovrel_test
