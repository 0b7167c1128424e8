// Host parsing: every IPv4 form, IPv6 compression, opaque hosts and
// domain-to-ASCII through UTS #46.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

struct HostCase {
  std::string input;
  bool special;
  std::optional<std::string> expected;  // nothing for failure
};

void run(const std::vector<HostCase>& cases) {
  for (const HostCase& c : cases) {
    SCOPED_TRACE((c.special ? "special <" : "opaque <") + c.input + ">");
    EXPECT_EQ(url::parse_host(c.input, c.special), c.expected);
  }
}

TEST(UrlHost, Ipv4) {
  run({
      {"192.168.0.1", true, "192.168.0.1"},
      {"0xC0.0250.0.1", true, "192.168.0.1"},  // hex and octal parts
      {"0XC0.0xA8.0X00.0x01", true, "192.168.0.1"},
      {"3232235521", true, "192.168.0.1"},     // one part: 32 bits
      {"192.11010049", true, "192.168.0.1"},   // two parts: 8 + 24 bits
      {"192.168.1", true, "192.168.0.1"},      // three parts: 8 + 8 + 16 bits
      {"0x", true, "0.0.0.0"},
      {"1.2.3.4.", true, "1.2.3.4"},           // one trailing dot
      {"4294967295", true, "255.255.255.255"},
      {"4294967296", true, std::nullopt},
      {"999999999999999999999999", true, std::nullopt},
      {"256.0.0.1", true, std::nullopt},
      {"1.256.0.1", true, std::nullopt},
      {"1.2.3.256", true, std::nullopt},
      {"1.2.65536", true, std::nullopt},
      {"1.2.3.4..", true, "1.2.3.4.."},       // two trailing dots: not a number, a domain
      {"09.1", true, std::nullopt},            // ends in a number, but 09 is no octal
      {"1.2.3.4..", true, "1.2.3.4.."},       // two trailing dots: not a number, a domain
      {"foo.0x1", true, std::nullopt},         // ends in a number: must be IPv4
      {"foo.09", true, std::nullopt},
      {"1.2.3.09a", true, "1.2.3.09a"},        // does not end in a number: a domain
      {"%31.%32.%33.%34", true, "1.2.3.4"},
      {"\xEF\xBC\x91\xEF\xBC\x8E\xEF\xBC\x92\xEF\xBC\x8E\xEF\xBC\x93\xEF\xBC\x8E\xEF\xBC\x94", true,
       "1.2.3.4"},                              // full-width digits and dots
      {"1.2.3.4", false, "1.2.3.4"},           // opaque hosts are not IPv4
      {"0x7f.1", false, "0x7f.1"},
  });
}

TEST(UrlHost, Ipv6) {
  run({
      {"[::1]", true, "[::1]"},
      {"[0:0:0:0:0:0:0:0]", true, "[::]"},
      {"[1:0:0:2:0:0:0:3]", true, "[1:0:0:2::3]"},    // the longest run of zeros
      {"[1:0:0:2:0:0:3:4]", true, "[1::2:0:0:3:4]"},  // the first of equal runs
      {"[1:0:2:3:4:5:6:7]", true, "[1:0:2:3:4:5:6:7]"},  // a single zero stays
      {"[1:0::]", true, "[1::]"},
      {"[ABCD:EF01::0001]", true, "[abcd:ef01::1]"},
      {"[::ffff:192.168.0.1]", true, "[::ffff:c0a8:1]"},
      {"[::127.0.0.1]", false, "[::7f00:1]"},
      {"[1:2:3:4:5:6:7:8:9]", true, std::nullopt},
      {"[1:2:3:4:5:6:7]", true, std::nullopt},
      {"[1::2::3]", true, std::nullopt},
      {"[:1]", true, std::nullopt},
      {"[1:]", true, std::nullopt},
      {"[12345::]", true, std::nullopt},
      {"[::1.2.3]", true, std::nullopt},
      {"[::1.2.3.04]", true, std::nullopt},
      {"[::1.2.3.256]", true, std::nullopt},
      {"[1:2:3:4:5:6:7:1.2.3.4]", true, std::nullopt},
      {"[::1", true, std::nullopt},
      {"[]", true, std::nullopt},
      {"[::1]x", true, std::nullopt},
  });
}

TEST(UrlHost, OpaqueHosts) {
  run({
      {"EXAMPLE", false, "EXAMPLE"},
      {"\xC3\xA4", false, "%C3%A4"},
      {"a%zz", false, "a%zz"},
      {"a\"b", false, "a\"b"},
      {"", false, ""},
      {"a b", false, std::nullopt},
      {"a<b", false, std::nullopt},
      {"a^b", false, std::nullopt},
      {"a|b", false, std::nullopt},
      {"a%00b", false, "a%00b"},   // percent-encoded, so not forbidden
  });
}

TEST(UrlHost, DomainToAscii) {
  run({
      {"EXAMPLE.com", true, "example.com"},
      {"m\xC3\xBCnchen.de", true, "xn--mnchen-3ya.de"},
      {"xn--mnchen-3ya.de", true, "xn--mnchen-3ya.de"},
      {"XN--MNCHEN-3YA.DE", true, "xn--mnchen-3ya.de"},
      {"fa\xC3\x9F.de", true, "xn--fa-hia.de"},  // nontransitional: ß stays
      {"\xEF\xBC\xA5\xEF\xBC\xB8.com", true, "ex.com"},  // full-width letters map
      {"a\xE3\x80\x82" "b", true, "a.b"},        // ideographic full stop
      {"%41.com", true, "a.com"},
      {"a..b", true, "a..b"},                    // no DNS length checks
      {"-x-.com", true, "-x-.com"},              // no hyphen checks
      {"ab--cd.com", true, "ab--cd.com"},
      {"x_y.com", true, "x_y.com"},              // no STD3 rules
      {"", true, std::nullopt},
      {"a b", true, std::nullopt},
      {"a%2Fb", true, std::nullopt},             // decodes to a forbidden code point
      {"a%25b", true, std::nullopt},
      {"a%00b", true, std::nullopt},
      {"a\x7f" "b", true, std::nullopt},
      {"\xE2\x80\x8D.com", true, std::nullopt},  // a joiner out of context
      {"a\xD7\x90.com", true, std::nullopt},     // Bidi rule
      // An ASCII domain is lower-cased and kept, whether or not its "xn--"
      // labels are Punycode UTS #46 accepts; a non-ASCII one is checked.
      {"xn--zz.com", true, "xn--zz.com"},
      {"XN--A.Example", true, "xn--a.example"},
      {"xn--", true, "xn--"},
      {"xn--1ug.com", true, "xn--1ug.com"},      // decodes to a joiner out of context
      {"xn--a.%C3%9F", true, std::nullopt},       // not ASCII once decoded: checked
      {"xn--ab\xC3\xA4.com", true, std::nullopt},  // not valid Punycode
      {"xn--a%2F.com", true, std::nullopt},       // forbidden code points still fail
      {"\xEF\xBF\xBD.com", true, std::nullopt},   // U+FFFD is disallowed
      {"%FF.com", true, std::nullopt},            // invalid UTF-8 decodes to U+FFFD
      {"\xC2\xAD", true, std::nullopt},           // maps to nothing: empty result
  });
}

}  // namespace
