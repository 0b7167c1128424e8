// Every case of the web-platform-tests URL data: urltestdata.json (the parse
// result and each component the URL API reports) and toascii.json (domain to
// ASCII through the host parser, the URL parser and the host setters).
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <cstdio>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "url/tests/wpt_data.h"
#include "url/url.h"

namespace {

// Hosts whose expected ASCII form needs IDNA mapping data newer than the
// ICU this builds against (Debian 12's ICU 72 carries Unicode 15.0). WebKit
// on the same machine uses that ICU too, so the shell and the engine agree
// on them. Each is named by its input, with the Unicode version from which
// it holds (with an ICU at least that new it runs) and what the older table
// gives instead, which is checked, so the skip hides nothing else.
// Everything else in the data must pass; urltestdata.json has no such case.
struct UnicodeSkip {
  int major, minor;  // the case runs when ICU's Unicode is at least this version
  std::optional<std::string> before;  // the host by the older table; nothing for failure
  std::string reason;
};
const std::map<std::string, UnicodeSkip> kSkippedHosts = {
    {"\u1E9E.com",
     {15, 1, "ss.com",
      "U+1E9E LATIN CAPITAL LETTER SHARP S maps to \"ss\" in the IDNA mapping table up to Unicode 15.0 and "
      "to U+00DF from 15.1 on, so the expected \"xn--zca.com\" needs the newer table"}},
    {"\u1E9E.foo.com",
     {15, 1, "ss.foo.com", "U+1E9E maps to U+00DF only from Unicode 15.1 on (as in \"\u1E9E.com\")"}},
    {"\U0002F868.com",
     {15, 1, std::nullopt,
      "U+2F868 (a CJK compatibility ideograph) is disallowed up to Unicode 15.0 and maps to U+36FC from 15.1 "
      "on, so the expected \"xn--snl.com\" needs the newer table"}},
    {"look\u180Eout.net",
     {16, 0, std::nullopt,
      "U+180E MONGOLIAN VOWEL SEPARATOR is disallowed up to Unicode 15.1 and ignored from 16.0 on, so the "
      "expected \"lookout.net\" needs the newer table"}},
    {"look\u206Bout.net",
     {16, 0, std::nullopt,
      "U+206B ACTIVATE SYMMETRIC SWAPPING is disallowed up to Unicode 15.1 and ignored from 16.0 on, so the "
      "expected \"lookout.net\" needs the newer table"}},
    {"\u04C0.com",
     {16, 0, std::nullopt,
      "U+04C0 CYRILLIC LETTER PALOCHKA is disallowed up to Unicode 15.1 and maps to U+04CF from 16.0 on, so "
      "the expected \"xn--s5a.com\" needs the newer table"}},
    {"\u2183.com",
     {16, 0, std::nullopt,
      "U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED is disallowed up to Unicode 15.1 and maps to U+2184 from 16.0 "
      "on, so the expected \"xn--r5g.com\" needs the newer table"}},
};

bool icu_unicode_at_least(int major, int minor) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return version[0] > major || (version[0] == major && version[1] >= minor);
}

// True when `input` is skipped here; `found` collects the skip entries the
// data still holds, so a stale entry shows.
bool skipped(const std::map<std::string, UnicodeSkip>& skips, const std::string& input,
             std::set<std::string>& found) {
  const auto it = skips.find(input);
  if (it == skips.end()) return false;
  found.insert(input);
  if (icu_unicode_at_least(it->second.major, it->second.minor)) return false;
  EXPECT_EQ(url::parse_host(input, true), it->second.before) << "skipped <" << input << "> by the older table";
  std::printf("skipped <%s>: %s\n", input.c_str(), it->second.reason.c_str());
  return true;
}

const nlohmann::json& url_cases() {
  static const nlohmann::json data = wpt::load("urltestdata.json");
  return data;
}

const nlohmann::json& toascii_cases() {
  static const nlohmann::json data = wpt::load("toascii.json");
  return data;
}

TEST(UrlWpt, EveryCaseOfTheDataPasses) {
  const nlohmann::json& cases = url_cases();
  ASSERT_TRUE(cases.is_array()) << "missing test data urltestdata.json";
  size_t checked = 0;
  for (const nlohmann::json& c : cases) {
    if (!c.is_object()) continue;  // a comment line
    const std::string input = c.at("input").get<std::string>();
    ++checked;
    const bool has_base = c.contains("base") && !c.at("base").is_null();
    const std::string base = has_base ? c.at("base").get<std::string>() : "";
    SCOPED_TRACE("input <" + input + "> base <" + (has_base ? base : "(none)") + ">");

    const auto url = has_base ? url::Url::parse(input, base) : url::Url::parse(input);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << "failed to parse";
    EXPECT_EQ(url->href(), c.at("href").get<std::string>());
    EXPECT_EQ(url->protocol(), c.at("protocol").get<std::string>());
    EXPECT_EQ(url->username(), c.at("username").get<std::string>());
    EXPECT_EQ(url->password().value_or(""), c.at("password").get<std::string>());
    EXPECT_EQ(url->host_port(), c.at("host").get<std::string>());
    EXPECT_EQ(url->hostname(), c.at("hostname").get<std::string>());
    EXPECT_EQ(url->port_text(), c.at("port").get<std::string>());
    EXPECT_EQ(url->pathname(), c.at("pathname").get<std::string>());
    EXPECT_EQ(url->search(), c.at("search").get<std::string>());
    EXPECT_EQ(url->hash(), c.at("hash").get<std::string>());
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin(), c.at("origin").get<std::string>());
    }

    // The serialization parses back to itself.
    const auto again = url::Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
  std::printf("urltestdata: %zu cases run\n", checked);
  // The file has some nine hundred cases; far fewer means it was cut short.
  EXPECT_GT(checked, 800u);
}

// The data's own harness puts each input into "https://INPUT/x", and sets it
// as host and as hostname of "https://x/x"; a failure leaves the host "x".
TEST(UrlWpt, EveryToAsciiCaseOfTheDataPasses) {
  const nlohmann::json& cases = toascii_cases();
  ASSERT_TRUE(cases.is_array()) << "missing test data toascii.json";
  size_t checked = 0, skip_count = 0;
  std::set<std::string> found;
  for (const nlohmann::json& c : cases) {
    if (!c.is_object()) continue;  // a comment line
    const std::string input = c.at("input").get<std::string>();
    if (skipped(kSkippedHosts, input, found)) {
      ++skip_count;
      continue;
    }
    ++checked;
    SCOPED_TRACE("host <" + input + ">");
    const std::optional<std::string> expected =
        c.at("output").is_null() ? std::nullopt : std::optional<std::string>(c.at("output").get<std::string>());

    EXPECT_EQ(url::parse_host(input, true), expected) << "host parser";

    const auto url = url::Url::parse("https://" + input + "/x");
    if (expected && !url) {
      ADD_FAILURE() << "URL parser failed";
    } else if (expected) {
      EXPECT_EQ(url->host_port(), *expected);
      EXPECT_EQ(url->hostname(), *expected);
      EXPECT_EQ(url->pathname(), "/x");
    } else {
      EXPECT_FALSE(url.has_value()) << "URL parser gave " << url->href();
    }

    for (const bool whole_host : {true, false}) {
      std::optional<url::Url> target = url::Url::parse("https://x/x");
      if (whole_host) {
        target->set_host(input);
      } else {
        target->set_hostname(input);
      }
      EXPECT_EQ(target->hostname(), expected.value_or("x")) << (whole_host ? "host" : "hostname") << " setter";
    }
  }
  std::printf("toascii: %zu cases run, %zu skipped\n", checked, skip_count);
  EXPECT_EQ(found.size(), kSkippedHosts.size()) << "a skipped input is no longer in the data";
  EXPECT_GT(checked, 70u);
}

}  // namespace
