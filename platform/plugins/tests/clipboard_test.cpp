// The clipboard plugin on the in-process backend: the backend's text, read
// on the main thread whichever thread asks.
#include <gtest/gtest.h>

#include <thread>

#include "plugins/plugins.h"
#include "testing/testing.h"

namespace {

TEST(ClipboardPlugin, ReadsTheBackendsTextFromAnyThread) {
  auto backend = std::make_shared<testing_backend::TestBackend>();
  auto clipboard = plugins::clipboard();
  EXPECT_EQ(clipboard->read_text().error().message, "the clipboard plugin is not built yet");

  shell::Builder builder(backend);
  builder.plugin(clipboard);
  shell::GeneratedContext context;
  context.config.bundle_identifier = "example.tovrel.clipboard-test";
  std::optional<shell::Result<shell::App>> built;
  backend->on_main([&] { built.emplace(builder.build(std::move(context))); });
  ASSERT_TRUE(built->ok());

  struct Case {
    std::optional<std::string> text;
    std::string answer;  // the text, or the error's message
  } cases[] = {
      {"a link https://example.invalid/x", "a link https://example.invalid/x"},
      {"", ""},
      {std::nullopt, "the clipboard holds no text"},
  };
  for (const auto& c : cases) {
    backend->set_clipboard_text(c.text);
    auto answer = [](const shell::Result<std::string>& r) { return r ? r.value() : r.error().message; };
    EXPECT_EQ(answer(clipboard->read_text()), c.answer);
    std::string on_main;
    backend->on_main([&] { on_main = answer(clipboard->read_text()); });
    EXPECT_EQ(on_main, c.answer);
  }
}

}  // namespace
