// application/x-www-form-urlencoded parsing, percent-decoding and the
// percent-encode sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "url/url.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FormCase {
  std::string input;
  Pairs expected;
};

TEST(UrlForm, ParseFormUrlencoded) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::vector<FormCase> cases = {
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"%zz=%4", {{"%zz", "%4"}}},
      {"%41%4a=%e2%82%ac", {{"AJ", "\xE2\x82\xAC"}}},
      {"a", {{"a", ""}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"", {}},
      {"x=%FF", {{"x", kFffd}}},
      {"x=%E2%82", {{"x", kFffd}}},                // one U+FFFD for a cut sequence
      {"x=%C0%80", {{"x", kFffd + kFffd}}},        // overlong: each byte
      {"x=%ED%A0%80", {{"x", kFffd + kFffd + kFffd}}},  // a surrogate
      {"x=\xFF", {{"x", kFffd}}},
      {"%EF%BB%BFa=1", {{"\xEF\xBB\xBF" "a", "1"}}},  // a BOM is kept
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(url::parse_form_urlencoded(c.input), c.expected);
  }
}

TEST(UrlForm, PercentDecode) {
  EXPECT_EQ(url::percent_decode("%41%4a%zz%"), "AJ%zz%");
  EXPECT_EQ(url::percent_decode("%2"), "%2");
  EXPECT_EQ(url::percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(url::percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

struct SetCase {
  url::EncodeSet set;
  std::string encoded;  // which of kProbe's characters the set encodes
};

TEST(UrlForm, PercentEncodeSets) {
  const std::string kProbe = " \"#%'<>?`{}/:;=@[\\]^|$&+,!()~*-._aZ0";
  const std::string kUserinfo = " \"#<>?`{}/:;=@[\\]^|";
  const std::vector<SetCase> cases = {
      {url::EncodeSet::kC0Control, ""},
      {url::EncodeSet::kFragment, " \"<>`"},
      {url::EncodeSet::kQuery, " \"#<>"},
      {url::EncodeSet::kSpecialQuery, " \"#<>'"},
      {url::EncodeSet::kPath, " \"#<>?^`{}"},
      {url::EncodeSet::kUserinfo, kUserinfo},
      {url::EncodeSet::kComponent, kUserinfo + "$%&+,"},
      {url::EncodeSet::kFormUrlencoded, kUserinfo + "$%&+,!'()~"},
  };
  for (const SetCase& c : cases) {
    for (char ch : kProbe) {
      SCOPED_TRACE(std::string("set ") + std::to_string(static_cast<int>(c.set)) + " char " + ch);
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
      const bool encoded = c.encoded.find(ch) != std::string::npos;
      EXPECT_EQ(url::percent_encode(std::string(1, ch), c.set), encoded ? hex : std::string(1, ch));
    }
    // C0 controls, DEL and non-ASCII are in every set.
    EXPECT_EQ(url::percent_encode("\x01\x7F\xC3\xA4", c.set), "%01%7F%C3%A4");
  }
  EXPECT_EQ(url::percent_encode("a b+c", url::EncodeSet::kFormUrlencoded, true), "a+b%2Bc");
  EXPECT_EQ(url::percent_encode("\xFF", url::EncodeSet::kC0Control), "%EF%BF%BD");
}

}  // namespace
