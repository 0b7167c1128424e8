// Reading the release manifest.
#include "updater/manifest.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

constexpr const char* kTarget = "linux-x86_64";

TEST(Manifest, ReadsTheEntryForTheTarget) {
  auto m = parse_manifest(R"({
    "version": "0.1.5-rc.1",
    "notes": "Faster start",
    "pub_date": "2025-01-31T12:00:00Z",
    "extra": [1, 2],
    "platforms": {
      "darwin-aarch64": {"url": "https://example.test/mac.tar.gz", "signature": "mac"},
      "linux-x86_64": {"url": "https://example.test/linux.tar.gz", "signature": "untrusted comment: x\n"}
    }
  })", kTarget);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m.value().version, "0.1.5-rc.1");
  EXPECT_EQ(value::to_string(m.value().semver), "0.1.5-rc.1");
  EXPECT_EQ(m.value().notes, "Faster start");
  EXPECT_EQ(m.value().pub_date, "2025-01-31T12:00:00Z");
  EXPECT_EQ(m.value().url, "https://example.test/linux.tar.gz");
  EXPECT_EQ(m.value().signature, "untrusted comment: x\n");

  auto bare = parse_manifest(R"({"version": "1.0.0", "notes": null,
    "platforms": {"linux-x86_64": {"url": "https://e.test/a", "signature": "s"}}})", kTarget);
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_FALSE(bare.value().notes);
  EXPECT_FALSE(bare.value().pub_date);
}

TEST(Manifest, RefusesWhatIsNotAManifest) {
  const std::string entry = R"("platforms": {"linux-x86_64": {"url": "https://e.test/a", "signature": "s"}})";
  struct Case {
    std::string json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "the release manifest is not valid JSON"},
      {"<html>502 Bad Gateway</html>", "the release manifest is not valid JSON"},
      {R"({"version": "0.1.5", )" + entry + "} trailing", "the release manifest is not valid JSON"},
      {R"(["0.1.5"])", "the release manifest is not a JSON object"},
      {"{" + entry + "}", "the release manifest names no version"},
      {R"({"version": 5, )" + entry + "}", "the release manifest names no version"},
      {R"({"version": "v0.1.5", )" + entry + "}", "the release manifest's version is not a semantic version"},
      {R"({"version": "0.1", )" + entry + "}", "the release manifest's version is not a semantic version"},
      {R"({"version": "0.1.5", "notes": 3, )" + entry + "}", "the release manifest's \"notes\" is not text"},
      {R"({"version": "0.1.5", "pub_date": {}, )" + entry + "}",
       "the release manifest's \"pub_date\" is not text"},
      {R"({"version": "0.1.5"})", "the release manifest lists no platforms"},
      {R"({"version": "0.1.5", "platforms": []})", "the release manifest lists no platforms"},
      {R"({"version": "0.1.5", "platforms": {"linux-aarch64": {"url": "https://e.test/a", "signature": "s"}}})",
       "the release manifest offers nothing for linux-x86_64"},
      {R"({"version": "0.1.5", "platforms": {"linux-x86_64": "https://e.test/a"}})",
       "the release manifest's entry for linux-x86_64 is not an object"},
      {R"({"version": "0.1.5", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "the release manifest's entry for linux-x86_64 has no url"},
      {R"({"version": "0.1.5", "platforms": {"linux-x86_64": {"url": "https://e.test/a", "signature": ""}}})",
       "the release manifest's entry for linux-x86_64 has no signature"},
      {R"({"version": "0.1.5", "platforms": {"linux-x86_64": {"url": "https://e.test/a", "signature": ["s"]}}})",
       "the release manifest's entry for linux-x86_64 has no signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = parse_manifest(c.json, kTarget);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message, c.error);
  }
}

}  // namespace
}  // namespace updater
