#include "value/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(const value::Sha256& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(hex(value::sha256(c.input)), c.hex);
  }
}

TEST(Sha256, PolicySourceOfAScript) {
  // The form a content security policy takes for a script's bytes.
  EXPECT_EQ(value::base64_encode(value::sha256(std::string_view("alert(1)"))),
            "bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=");
}

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // the standard alphabet, not the URL one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(value::base64_encode(c.plain), c.encoded);
    auto back = value::base64_decode(c.encoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), c.plain);
  }
}

TEST(Base64, RejectsMalformedText) {
  const std::vector<std::string> bad = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zm9v=",     // padding where none belongs
      "Zh==",      // stray bits in the last character
      "-_-_",      // URL-safe alphabet
      "Zm9v YmFy", // white space
      "Zm9v\n",
      "Zm9vYmFy==",
      "Zm9vY",
      "Zm9v!mFy",
      "Zm9v\xFFmFy",  // libsodium 1.0.18 alone reads bytes from 0x80 up as "/"
      "Zm9v\x80mFy",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(value::base64_decode(text));
  }
}

}  // namespace
