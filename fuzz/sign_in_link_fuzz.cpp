// The sign-in link read from the clipboard, and the token test on its query.
//
// Input: clipboard text. A link that is accepted must be an own page, one of
// the two sign-in paths, with a non-empty token; white space around the text
// must not change the answer, white space inside must refuse it, and the
// accepted link's href must be accepted as it is. The
// text also runs through has_token_param as a query, where adding an empty
// token changes nothing and adding a real one always answers yes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "links/deep_link.h"
#include "menu/menu.h"
#include "origin/own_hosts.h"
#include "url/url.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view detail) {
  std::fprintf(stderr, "sign_in_link_fuzz: %s\n  text:   \"%.*s\"\n  detail: \"%.*s\"\n", what,
               static_cast<int>(text.size()), text.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string answer(const std::optional<url::Url>& link) { return link ? link->href() : std::string("(refused)"); }

// Unicode white space, one of each width.
const char* const kWhiteSpace[] = {" ", "\t", "\r\n", "\xC2\xA0", "\xE2\x80\x8A", "\xE3\x80\x80"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto link = tovrel::parse_sign_in_link(text);
  if (link) {
    if (!tovrel::is_own_page(*link)) fail("an accepted link is not an own page", text, link->href());
    const auto path = tovrel::decode_link_path(*link);
    if (!path || (*path != "/api/auth/magic-link/verify" && *path != "/auth/verify"))
      fail("an accepted link has another path", text, link->href());
    if (!tovrel::has_token_param(link->query().value_or(""))) fail("an accepted link has no token", text, link->href());
  }

  const size_t pick = size % (sizeof kWhiteSpace / sizeof kWhiteSpace[0]);
  const std::string ws = kWhiteSpace[pick];
  const auto wrapped = tovrel::parse_sign_in_link(ws + text + ws);
  if (answer(wrapped) != answer(link)) fail("white space around the text changes the answer", text, answer(wrapped));
  if (link) {
    const std::string& href = link->href();
    // (Percent-encoding can take an href past the 8192 bytes a text may have.)
    if (href.size() <= 8192 && answer(tovrel::parse_sign_in_link(href)) != href)
      fail("an accepted link's href is refused", text, href);
    // The same link with white space in its middle.
    const std::string inner = href.substr(0, href.size() / 2) + ws + href.substr(href.size() / 2);
    if (const auto split = tovrel::parse_sign_in_link(inner)) fail("white space inside the link is ignored", inner, split->href());
  }

  const bool token = tovrel::has_token_param(text);
  if (tovrel::has_token_param("token=&" + text) != token) fail("an empty token counts", text, "");
  if (!tovrel::has_token_param(text + "&token=x")) fail("an added token is not found", text, "");
  return 0;
}
