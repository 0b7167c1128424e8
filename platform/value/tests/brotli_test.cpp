#include "value/brotli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Brotli, RoundTrips) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += static_cast<char>((i * 7919) % 251);
  const std::vector<std::string> inputs = {
      "",
      "a",
      "<!doctype html><title>Tovrel</title>",
      std::string(70000, 'x'),  // more output than one decoding chunk
      big,
      std::string("\0\xff\x80 binary", 10),
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    for (int quality : {0, 5, 11}) {
      auto packed = value::brotli_compress(in, quality);
      ASSERT_FALSE(packed.empty());
      auto unpacked = value::brotli_decompress(packed);
      ASSERT_TRUE(unpacked);
      EXPECT_EQ(*unpacked, bytes(in));
    }
  }
  // Repetitive text does shrink.
  EXPECT_LT(value::brotli_compress(std::string(70000, 'x')).size(), 100u);
}

TEST(Brotli, RejectsDamagedStreams) {
  auto packed = value::brotli_compress(std::string(5000, 'y') + "tail of the file");
  ASSERT_GT(packed.size(), 4u);

  std::vector<uint8_t> truncated(packed.begin(), packed.end() - 2);
  std::vector<uint8_t> trailing = packed;
  trailing.push_back(0x00);
  std::vector<uint8_t> flipped = packed;
  flipped[flipped.size() / 2] ^= 0xff;

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"empty input", {}},
      {"truncated", truncated},
      {"bytes after the end", trailing},
      {"not brotli", bytes("plain text, not compressed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(value::brotli_decompress(c.data));
  }
  // A flipped byte either fails or yields something else; never the original.
  auto out = value::brotli_decompress(flipped);
  if (out) {
    EXPECT_NE(*out, bytes(std::string(5000, 'y') + "tail of the file"));
  }
}

TEST(Brotli, DecodesKnownStream) {
  // "hello" compressed by the reference brotli tool (quality 11).
  const std::vector<uint8_t> stream = {0x0b, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
  auto out = value::brotli_decompress(stream);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, bytes("hello"));
}

}  // namespace
