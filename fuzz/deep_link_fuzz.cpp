// Links of the own scheme, through the program's real handler on the
// in-process backend.
//
// Input: one link (or, when it starts with "[", the payload of a later
// launch's event: a JSON array of links). Whatever the link, the main window
// may only be sent to the web application's own host over https, with no
// credentials or port, a path whose decoded form has no ".." segment and no
// reserved first segment, and the link's own path and query.
// decode_link_path and first_path_segment also run on the link parsed as any
// URL, whatever its scheme.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <tovrel/settings.h>

#include "config/context_builder.h"
#include "config/generated.h"
#include "links/deep_link.h"
#include "testing/testing.h"
#include "url/url.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view link, std::string_view detail) {
  std::fprintf(stderr, "deep_link_fuzz: %s\n  link:   \"%.*s\"\n  detail: \"%.*s\"\n", what,
               static_cast<int>(link.size()), link.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Harness {
  testing_backend::TestApp t;
  std::shared_ptr<testing_backend::TestWindow> main;
};

// Made once and never destroyed: the backend's thread lives as long as the
// fuzzer does.
Harness& harness() {
  static Harness* h = [] {
    auto context = config::build_context(config::embedded_assets());
    if (!context) fail("the configuration record could not be built", "", context.error().message);
    auto* made = new Harness{testing_backend::make_test_app(std::move(context).value()), nullptr};
    made->main = made->t.make_window("main");
    return made;
  }();
  return *h;
}

bool valid_utf8_without_controls(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F || b == '\\') return false;
    if (b < 0x80) { ++i; continue; }
    size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x80 && cp <= 0x9F) return false;
    i += len;
  }
  return true;
}

bool has_dot_dot_segment(std::string_view path) {
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// What decode_link_path and first_path_segment promise, on any URL.
void check_decoding(const url::Url& u, std::string_view link) {
  const auto decoded = tovrel::decode_link_path(u);
  if (!decoded) return;
  if (decoded->empty()) fail("decoded path is empty", link, "");
  if (!valid_utf8_without_controls(*decoded)) fail("decoded path has a control, a backslash or bad UTF-8", link, *decoded);
  if (has_dot_dot_segment(*decoded)) fail("decoded path has a '..' segment", link, *decoded);
  if (const auto segment = tovrel::first_path_segment(*decoded)) {
    if (segment->empty() || segment->find('/') != std::string::npos) fail("first segment is empty or has a '/'", link, *segment);
    for (char c : *segment)
      if (c >= 'A' && c <= 'Z') fail("first segment is not folded", link, *segment);
  } else if (decoded->find_first_not_of('/') != std::string::npos) {
    fail("a path with a segment has no first segment", link, *decoded);
  }
}

// The navigation the window was asked for, against the link it came from.
void check_navigation(const std::string& target_text, std::string_view link) {
  const auto target = url::Url::parse(target_text);
  if (!target) fail("the window was sent to something that is not a URL", link, target_text);
  if (target->scheme() != "https" || target->host() != std::string(tovrel::settings::kAppHost) ||
      !target->username().empty() || target->password() || target->port()) {
    fail("the window was sent off the application's host", link, target_text);
  }
  const auto decoded = tovrel::decode_link_path(*target);
  if (!decoded) fail("the target's path does not decode", link, target_text);
  if (tovrel::is_reserved_segment(tovrel::first_path_segment(*decoded))) fail("the target's path is reserved", link, target_text);
  if (has_dot_dot_segment(*decoded)) fail("the target's path climbs", link, target_text);
  if (target->fragment()) fail("the target carries a fragment", link, target_text);
}

// A link that opened: the target has its path and (decoded) query.
void check_link(std::string_view link, const std::string& target_text) {
  const auto parsed = url::Url::parse(link);
  if (!parsed) fail("a link that does not parse opened", link, target_text);
  const auto target = url::Url::parse(target_text);
  const std::string path = parsed->path().empty() ? "/" : parsed->path();
  if (target->path() != path) fail("the target's path is not the link's", link, target->href());
  const auto link_query = parsed->query(), target_query = target->query();
  if (link_query.has_value() != target_query.has_value() ||
      (link_query && url::percent_decode(*link_query) != url::percent_decode(*target_query))) {
    fail("the target's query is not the link's", link, target->href());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Harness& h = harness();
  h.main->clear_calls();
  const bool event = !text.empty() && text[0] == '[';
  h.t.backend->on_main([&] {
    if (event) {
      tovrel::handle_deep_link_event(h.t.app, text);
    } else {
      tovrel::open_deep_link(h.t.app, text);
    }
  });

  const std::vector<std::string> calls = h.main->calls();
  std::vector<std::string> targets;
  for (const std::string& call : calls) {
    if (call.rfind("navigate ", 0) == 0) {
      targets.push_back(call.substr(9));
      check_navigation(targets.back(), text);
    } else if (call != "unminimize" && call != "show" && call != "focus") {
      fail("the window was asked for something else", text, call);
    }
  }
  if (!event) {
    if (targets.size() > 1) fail("one link navigated more than once", text, "");
    if (targets.size() == 1) check_link(text, targets[0]);
  }

  if (const auto u = url::Url::parse(text)) check_decoding(*u, text);
  return 0;
}
