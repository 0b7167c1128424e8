// The URL parser and serializer.
//
// Input: lines. Line 1 is parsed alone, against line 2 when there is one, and
// against a few fixed bases (a file URL with a drive letter, an opaque path,
// a URL with every component). Each later line is a setter and its value:
// the first byte names the setter (see kSetters), the rest is the value; the
// setters run in order on a copy of the first URL that parsed.
//
// Every URL that comes out must be ASCII, parse again to the same href
// (serializing is idempotent), and parse to the same URL against any base
// (an href is absolute; an input such as "http:x" need not be). A failed check aborts with the URL and the step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "url/encoding.h"
#include "url/url.h"
#include "value/utf8.h"

namespace {

const char* const kFixedBases[] = {
    "file:///C:/dir/file.txt",
    "sc:opaque?q#f",
    "https://user:pass@example.org:8080/a/b/c?query#fragment",
    "non-spec:/.//p",
};

[[noreturn]] void fail(const char* what, std::string_view detail, std::string_view href) {
  std::fprintf(stderr, "url_fuzz: %s\n  detail: \"%.*s\"\n  href:   \"%.*s\"\n", what,
               static_cast<int>(detail.size()), detail.data(), static_cast<int>(href.size()),
               href.data());
  std::abort();
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The protocol setter leaves host and path alone, and a URL that becomes a
// file URL keeps what only the parser would settle for a file URL (the URL
// Standard does so only while parsing): a host "localhost" becomes the empty
// host, and a path starting "/c|" has that segment turned into the drive
// letter "c:". This is `href` with exactly those two settled.
std::string file_href_settled(const url::Url& u, const std::string& href) {
  if (u.scheme() != "file") return href;
  // A file URL's href is "file://", its host, then the path.
  const std::string host = u.host_port();
  std::string settled = "file://" + (host == "localhost" ? std::string() : host);
  const size_t path_at = std::string_view("file://").size() + host.size();
  std::string rest = href.substr(path_at);
  const auto is_alpha = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  const std::string path = u.pathname();
  if (path.size() >= 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == '|' &&
      (path.size() == 3 || path[3] == '/'))
    rest[2] = ':';
  return settled + rest;
}

// What every URL the library hands out must satisfy; `bases` are tried
// against its href.
void check(const url::Url& u, const std::vector<url::Url>& bases, std::string_view step) {
  const std::string& href = u.href();
  if (!is_ascii(href)) fail("href is not ASCII", step, href);
  const auto again = url::Url::parse(href);
  if (!again) fail("href does not parse again", step, href);
  if (again->href() != href && again->href() != file_href_settled(u, href))
    fail("href changes when parsed again", again->href(), href);
  for (const url::Url& base : bases) {
    const auto against = url::Url::parse(href, base);
    if (!against || against->href() != again->href()) fail("href parses differently against a base", base.href(), href);
  }
  // The getters agree with the record.
  const std::string search = u.search(), hash = u.hash();
  if (!search.empty() && search[0] != '?') fail("search without '?'", search, href);
  if (!hash.empty() && hash[0] != '#') fail("hash without '#'", hash, href);
  if (u.protocol() != u.scheme() + ":") fail("protocol is not scheme + ':'", u.protocol(), href);
  if (href.compare(0, u.protocol().size(), u.protocol()) != 0) fail("href does not start with the protocol", u.protocol(), href);
  (void)u.origin();
  (void)u.host_port();
}

// Setter letters: the URL API's setters, then the program's three.
bool apply_setter(url::Url& u, char which, std::string_view value) {
  switch (which) {
    case 'p': return u.set_protocol(value);
    case 'u': return u.set_username(value);
    case 'w': return u.set_password(value);
    case 'h': return u.set_host(value);
    case 'n': return u.set_hostname(value);
    case 'o': return u.set_port(value);
    case 'a': return u.set_pathname(value);
    case 's': return u.set_search(value);
    case 'f': return u.set_hash(value);
    case 'P': u.set_path(value); return true;
    case 'Q': u.set_query(value); return true;
    case 'R': u.set_query(std::nullopt); return true;
    case 'F': u.set_fragment(value); return true;
    case 'G': u.set_fragment(std::nullopt); return true;
    default: return false;
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = split_lines(text);
  const std::string_view input = lines[0];

  static const std::vector<url::Url> fixed = [] {
    std::vector<url::Url> out;
    for (const char* b : kFixedBases) {
      auto u = url::Url::parse(b);
      if (!u) fail("a fixed base does not parse", b, "");
      out.push_back(*u);
    }
    return out;
  }();

  std::vector<url::Url> bases = fixed;
  if (lines.size() > 1) {
    if (auto base = url::Url::parse(lines[1])) {
      check(*base, fixed, "the base");
      bases.push_back(*base);
    }
  }

  // The href of the first URL is tried against every base; the others
  // against the one they were parsed with.
  std::optional<url::Url> first = url::Url::parse(input);
  if (first) check(*first, bases, "parse without a base");
  for (const url::Url& base : bases) {
    auto u = url::Url::parse(input, base);
    if (!u) continue;
    check(*u, first ? std::vector<url::Url>{base} : bases, base.href());
    if (!first) first = u;
  }

  // Hosts alone, and percent-encoding round trips.
  const std::string repaired = url::detail::repair_utf8(input);
  if (!value::valid_utf8(repaired)) fail("repaired text is not UTF-8", input, repaired);
  for (bool special : {true, false}) {
    if (auto host = url::parse_host(input, special); host && !is_ascii(*host)) fail("host is not ASCII", input, *host);
  }
  const std::string encoded = url::percent_encode(input, url::EncodeSet::kComponent);
  if (!is_ascii(encoded)) fail("percent-encoded text is not ASCII", input, encoded);
  if (url::percent_decode(encoded) != repaired) fail("percent-encoding does not round-trip", input, encoded);
  (void)url::parse_form_urlencoded(input);

  if (!first) return 0;
  url::Url u = *first;
  for (size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    (void)apply_setter(u, lines[i][0], lines[i].substr(1));
    check(u, {}, lines[i]);
  }
  return 0;
}
