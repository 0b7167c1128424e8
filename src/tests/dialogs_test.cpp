// The page's alert, confirm and prompt as native alerts, and their install
// on the web view's delegate class.
#include <gtest/gtest.h>

#include <thread>

#include "dialogs/page_dialogs.h"
#include "testing/native_dialogs.h"
#include "testing/testing.h"

namespace tovrel_test {
namespace {

using shell::native::ModalAlert;
using shell::native::ModalResult;
using shell::native::PanelKind;
using shell::native::PanelRequest;
using testing_backend::FakeDelegate;
using testing_backend::FakeDelegateClass;

const std::string kSilent = "tovrel: the page's own dialogs stay silent: ";

class PageDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_backend::modal_responder = [this](const ModalAlert& alert) {
      shown.push_back(alert);
      return next;
    };
  }
  void TearDown() override {
    testing_backend::modal_responder = nullptr;
    testing_backend::set_fake_delegate(web_view, nullptr);
  }
  void on_main(const std::function<void()>& work) { backend.on_main(work); }
  std::string install() {
    ::testing::internal::CaptureStderr();
    on_main([&] { tovrel::install_page_dialogs(web_view); });
    return ::testing::internal::GetCapturedStderr();
  }

  testing_backend::TestBackend backend;
  int view_object = 0;
  shell::NativeWebView web_view{&view_object};
  std::vector<ModalAlert> shown;
  ModalResult next{1000, ""};
};

TEST_F(PageDialogsTest, NoDelegate) {
  const int sets_before = testing_backend::delegate_sets(web_view);
  EXPECT_EQ(install(), kSilent + "the web view has no delegate\n");
  EXPECT_EQ(testing_backend::delegate_sets(web_view), sets_before);
}

TEST_F(PageDialogsTest, DelegateOfAnotherClass) {
  FakeDelegateClass cls{"GtkScrolledWindow", {}};
  FakeDelegate delegate{&cls};
  testing_backend::set_fake_delegate(web_view, &delegate);
  const int sets_before = testing_backend::delegate_sets(web_view);
  EXPECT_EQ(install(), kSilent + "the web view's delegate is GtkScrolledWindow, not the library's " +
                           shell::native::kWebViewDelegateClass + "\n");
  EXPECT_TRUE(cls.methods.empty());
  EXPECT_EQ(testing_backend::delegate_sets(web_view), sets_before);
  EXPECT_EQ(testing_backend::fake_delegate(web_view), &delegate);
  EXPECT_EQ(delegate.refs, 0);
}

TEST_F(PageDialogsTest, ClassNameHoldingTheLibrarysNameAnywhere) {
  const std::string expected = shell::native::kWebViewDelegateClass;
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {expected, true},
      {"shell::" + expected + "@2.50", true},
      {expected + "Subclass", true},
      {"webkitwebview", false},
      {expected.substr(1), false},
      {"", false},
  };
  for (const auto& c : cases) {
    FakeDelegateClass cls{c.name, {}};
    FakeDelegate delegate{&cls};
    testing_backend::set_fake_delegate(web_view, &delegate);
    std::string err = install();
    if (c.accepted) {
      EXPECT_EQ(err, "") << c.name;
      EXPECT_EQ(cls.methods.size(), 3u) << c.name;
    } else {
      EXPECT_EQ(err, kSilent + "the web view's delegate is " + c.name + ", not the library's " + expected + "\n");
      EXPECT_TRUE(cls.methods.empty()) << c.name;
    }
    EXPECT_EQ(delegate.refs, 0) << c.name;
  }
}

TEST_F(PageDialogsTest, InstallAddsTheThreeAndSetsTheDelegateAgain) {
  FakeDelegateClass cls{shell::native::kWebViewDelegateClass, {}};
  FakeDelegate delegate{&cls};
  testing_backend::set_fake_delegate(web_view, &delegate);
  const int sets_before = testing_backend::delegate_sets(web_view);
  EXPECT_EQ(install(), "");
  EXPECT_EQ(cls.methods.size(), 3u);
  EXPECT_TRUE(cls.methods.count(PanelKind::Alert) && cls.methods.count(PanelKind::Confirm) &&
              cls.methods.count(PanelKind::Prompt));
  // Set to nothing and back to the same delegate.
  EXPECT_EQ(testing_backend::delegate_sets(web_view) - sets_before, 2);
  EXPECT_EQ(testing_backend::fake_delegate(web_view), &delegate);
  EXPECT_EQ(delegate.refs, 0);

  // The added methods answer the page.
  next = {1000, ""};
  std::optional<bool> confirmed;
  on_main([&] {
    PanelRequest r;
    r.kind = PanelKind::Confirm;
    r.message = "Leave?";
    r.done_confirm = [&](bool yes) { confirmed = yes; };
    EXPECT_TRUE(testing_backend::deliver_panel(web_view, std::move(r)));
  });
  EXPECT_EQ(confirmed, true);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "Leave?");

  // A second install adds nothing and says nothing.
  EXPECT_EQ(install(), "");
  EXPECT_EQ(cls.methods.size(), 3u);
}

TEST_F(PageDialogsTest, AMethodTheClassHasStays) {
  FakeDelegateClass cls{shell::native::kWebViewDelegateClass, {}};
  int own_alerts = 0;
  cls.methods[PanelKind::Alert] = [&](PanelRequest r) {
    ++own_alerts;
    if (r.done) r.done();
  };
  FakeDelegate delegate{&cls};
  testing_backend::set_fake_delegate(web_view, &delegate);
  EXPECT_EQ(install(), "");
  EXPECT_EQ(cls.methods.size(), 3u);
  on_main([&] {
    PanelRequest r;
    r.kind = PanelKind::Alert;
    r.message = "hi";
    r.done = [] {};
    testing_backend::deliver_panel(web_view, std::move(r));
  });
  EXPECT_EQ(own_alerts, 1);
  EXPECT_TRUE(shown.empty());
}

TEST_F(PageDialogsTest, Alert) {
  for (std::optional<std::string> message : {std::optional<std::string>("Saved."), std::optional<std::string>()}) {
    shown.clear();
    int done = 0;
    on_main([&] {
      PanelRequest r;
      r.kind = PanelKind::Alert;
      r.message = message;
      r.done = [&] { ++done; };
      tovrel::page_alert(std::move(r));
    });
    EXPECT_EQ(done, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, message.value_or(""));
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(shown[0].field_text);
  }
}

TEST_F(PageDialogsTest, Confirm) {
  struct Case {
    long response;
    bool answer;
  };
  const Case cases[] = {{1000, true}, {1001, false}, {1002, false}, {0, false}, {-1000, false}, {999, false}};
  for (const auto& c : cases) {
    shown.clear();
    next = {c.response, ""};
    std::vector<bool> answers;
    on_main([&] {
      PanelRequest r;
      r.kind = PanelKind::Confirm;
      r.message = "Delete the project?";
      r.done_confirm = [&](bool yes) { answers.push_back(yes); };
      tovrel::page_confirm(std::move(r));
    });
    EXPECT_EQ(answers, std::vector<bool>{c.answer}) << c.response;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_FALSE(shown[0].field_text);
  }
}

// GCC 12 at -O2 takes the cases' strings for uninitialized when it inlines
// their destruction (a false -Wmaybe-uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST_F(PageDialogsTest, Prompt) {
  struct Case {
    std::optional<std::string> default_text;
    ModalResult result;
    std::optional<std::string> answer;
    const char* name;
  };
  const Case cases[] = {
      {"Untitled", {1000, "Roadmap"}, "Roadmap", "OK with typed text"},
      {std::nullopt, {1000, ""}, "", "OK on an empty field gives the empty text"},
      {"Untitled", {1001, "Roadmap"}, std::nullopt, "Cancel with text"},
      {std::nullopt, {1001, ""}, std::nullopt, "Cancel on an empty field"},
      {"x", {7, "x"}, std::nullopt, "another response"},
  };
  for (const auto& c : cases) {
    shown.clear();
    next = c.result;
    std::vector<std::optional<std::string>> answers;
    on_main([&] {
      PanelRequest r;
      r.kind = PanelKind::Prompt;
      r.message = "Name:";
      r.default_text = c.default_text;
      r.done_prompt = [&](std::optional<std::string> text) { answers.push_back(std::move(text)); };
      tovrel::page_prompt(std::move(r));
    });
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0], c.answer) << c.name;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Name:");
    // The field is always there; a nil default makes it empty.
    EXPECT_EQ(shown[0].field_text, c.default_text.value_or("")) << c.name;
    EXPECT_EQ(shown[0].field_width, 320);
    EXPECT_EQ(shown[0].field_height, 24);
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Off the main thread nothing is shown, and the page still gets its answer
// once.
TEST_F(PageDialogsTest, OffTheMainThread) {
  int alerts = 0;
  std::vector<bool> confirms;
  std::vector<std::optional<std::string>> prompts;
  std::thread other([&] {
    EXPECT_FALSE(tovrel::run_alert("x", true, std::nullopt));
    PanelRequest a;
    a.kind = PanelKind::Alert;
    a.message = "hello";
    a.done = [&] { ++alerts; };
    tovrel::page_alert(std::move(a));
    PanelRequest c;
    c.kind = PanelKind::Confirm;
    c.message = "sure?";
    c.done_confirm = [&](bool yes) { confirms.push_back(yes); };
    tovrel::page_confirm(std::move(c));
    PanelRequest p;
    p.kind = PanelKind::Prompt;
    p.message = "name?";
    p.default_text = "typed";
    p.done_prompt = [&](std::optional<std::string> text) { prompts.push_back(std::move(text)); };
    tovrel::page_prompt(std::move(p));
  });
  other.join();
  EXPECT_EQ(alerts, 1);
  EXPECT_EQ(confirms, std::vector<bool>{false});
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], std::nullopt);
  EXPECT_TRUE(shown.empty());
}

TEST_F(PageDialogsTest, RunAlertReadsTheFieldOnlyWhenThereIsOne) {
  next = {1000, "left over"};
  std::optional<tovrel::AlertAnswer> with_field, without_field;
  on_main([&] {
    with_field = tovrel::run_alert("m", true, std::string("start"));
    without_field = tovrel::run_alert("m", false, std::nullopt);
  });
  ASSERT_TRUE(with_field && without_field);
  EXPECT_TRUE(with_field->confirmed);
  EXPECT_EQ(with_field->text, "left over");
  EXPECT_TRUE(without_field->confirmed);
  EXPECT_EQ(without_field->text, "");
}

}  // namespace
}  // namespace tovrel_test
