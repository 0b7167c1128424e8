// The signature check against signatures made by the real minisign tool.
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "support.h"

namespace updater::minisign {
namespace {

using testing::bytes_of;
using testing::MinisignKey;
using testing::TempDir;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = testing::make_minisign_key(dir_.path(), "a");
    b_ = testing::make_minisign_key(dir_.path(), "b");
    testing::write_bytes(data_path(), data_);
  }
  testing::fs::path data_path() const { return dir_.path() / "release.tar.gz"; }
  std::string sign(const MinisignKey& key, const std::string& comment, bool legacy = false) {
    return testing::minisign_sign(key, data_path(), comment, legacy);
  }
  PublicKey key(const MinisignKey& k) {
    auto parsed = parse_public_key_base64(k.base64_of_file());
    EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    return parsed.ok() ? parsed.value() : PublicKey{};
  }

  TempDir dir_;
  MinisignKey a_, b_;
  std::vector<uint8_t> data_ = bytes_of(std::string(100000, 'x') + "the release");
};

// Replaces the n-th line (0-based) of a signature file.
std::string with_line(const std::string& sig, size_t n, const std::string& line) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < sig.size()) {
    size_t j = sig.find('\n', i);
    lines.push_back(sig.substr(i, j - i));
    i = j + 1;
  }
  lines.at(n) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& sig, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n; ++k) i = sig.find('\n', i) + 1;
  return sig.substr(i, sig.find('\n', i) - i);
}

TEST_F(MinisignTest, VerifiesOnlyWhatTheKeySignedAndTheVersionItNames) {
  const std::string good = sign(a_, "timestamp:1700000000\tfile:release.tar.gz\tversion:0.1.5");
  std::vector<uint8_t> tampered = data_;
  tampered[tampered.size() / 2] ^= 1;

  // A's key id with B's key: the id matches, the signature does not.
  PublicKey forged = key(b_);
  forged.key_id = key(a_).key_id;

  // The trusted comment changed after signing: same length, other version.
  std::string comment_changed =
      with_line(good, 2, "trusted comment: timestamp:1700000000\tfile:release.tar.gz\tversion:0.1.6");

  // A legacy signature relabelled as prehashed.
  std::string legacy = sign(a_, "version:0.1.5", /*legacy=*/true);
  std::string raw = line_of(legacy, 1);
  ASSERT_EQ(raw.substr(0, 2), "RW");  // Base64 of "Ed"
  std::string relabelled = with_line(legacy, 1, "RU" + raw.substr(2));  // "ED"

  struct Case {
    const char* name;
    std::function<std::string()> signature;
    std::function<PublicKey()> key;
    std::vector<uint8_t> data;
    std::optional<std::string> version;
    std::string error;  // empty: verified
  };
  const std::vector<Case> cases = {
      {"prehashed", [&] { return good; }, [&] { return key(a_); }, data_, "0.1.5", ""},
      {"legacy", [&] { return legacy; }, [&] { return key(a_); }, data_, "0.1.5", ""},
      {"no version asked", [&] { return sign(a_, "release"); }, [&] { return key(a_); }, data_, std::nullopt, ""},
      {"other key id", [&] { return sign(b_, "version:0.1.5"); }, [&] { return key(a_); }, data_, "0.1.5",
       "the release is signed with another key"},
      {"wrong key, same id", [&] { return good; }, [&] { return forged; }, data_, "0.1.5",
       "the release does not match its signature"},
      {"tampered data", [&] { return good; }, [&] { return key(a_); }, tampered, "0.1.5",
       "the release does not match its signature"},
      {"empty data", [&] { return good; }, [&] { return key(a_); }, {}, "0.1.5",
       "the release does not match its signature"},
      {"trusted comment changed", [&] { return comment_changed; }, [&] { return key(a_); }, data_, "0.1.6",
       "the trusted comment of the release's signature does not match its signature"},
      {"legacy relabelled as prehashed", [&] { return relabelled; }, [&] { return key(a_); }, data_, "0.1.5",
       "the release does not match its signature"},
      {"no version token", [&] { return sign(a_, "timestamp:1700000000\tfile:release.tar.gz"); },
       [&] { return key(a_); }, data_, "0.1.5", "the release's signature does not name its version"},
      {"token with a prefix", [&] { return sign(a_, "myversion:0.1.5"); }, [&] { return key(a_); }, data_,
       "0.1.5", "the release's signature does not name its version"},
      {"other version", [&] { return sign(a_, "version:0.1.6"); }, [&] { return key(a_); }, data_, "0.1.5",
       "the release's signature names version 0.1.6, not 0.1.5"},
      {"longer version", [&] { return sign(a_, "version:0.1.55"); }, [&] { return key(a_); }, data_, "0.1.5",
       "the release's signature names version 0.1.55, not 0.1.5"},
      {"two versions", [&] { return sign(a_, "version:0.1.5 version:0.1.6"); }, [&] { return key(a_); }, data_,
       "0.1.5", "the release's signature names version 0.1.6, not 0.1.5"},
      {"space separated", [&] { return sign(a_, "release version:0.1.5 hashed"); }, [&] { return key(a_); },
       data_, "0.1.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> version;
    if (c.version) version = *c.version;
    auto result = verify(c.key(), c.signature(), c.data, version);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().message;
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST_F(MinisignTest, ReadsSignatureFiles) {
  const std::string good = sign(a_, "version:0.1.5");
  auto parsed = parse_signature(good);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_TRUE(parsed.value().prehashed);
  EXPECT_EQ(parsed.value().trusted_comment, "version:0.1.5");
  EXPECT_EQ(parsed.value().key_id, key(a_).key_id);
  EXPECT_FALSE(parse_signature(sign(a_, "version:0.1.5", true)).value().prehashed);

  std::string crlf;
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(parse_signature(crlf).ok());

  const std::string sig_line = line_of(good, 1);
  const std::string not_minisign = "the release's signature is not a minisign signature";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", not_minisign},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), not_minisign},
      {"no untrusted comment", with_line(good, 0, "comment: x"), not_minisign},
      {"no trusted comment", with_line(good, 2, "version:0.1.5"), not_minisign},
      {"signature not Base64", with_line(good, 1, "RUQ*" + sig_line.substr(4)), not_minisign},
      // libsodium alone would read a byte from 0x80 up as "/": one
      // signature must not have several spellings.
      {"signature with a high byte", with_line(good, 1, sig_line.substr(0, 10) + "\xC3" + sig_line.substr(11)),
       not_minisign},
      {"signature too short", with_line(good, 1, sig_line.substr(0, sig_line.size() - 4)), not_minisign},
      {"global signature too short", with_line(good, 3, line_of(good, 3).substr(4)), not_minisign},
      {"other algorithm", with_line(good, 1, "WF" + sig_line.substr(2)),
       "the release's signature uses an algorithm other than Ed25519"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse_signature(c.text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
  }
}

// The key id minisign names in a public key file's comment line. It prints
// it with "%" PRIX64: upper-case hex without leading zeros, so a key id below
// 2^60 has fewer than 16 digits.
std::optional<uint64_t> comment_key_id(const std::string& file) {
  const std::string prefix = "untrusted comment: minisign public key ";
  if (file.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string digits = file.substr(prefix.size(), file.find('\n') - prefix.size());
  if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos)
    return std::nullopt;
  return std::stoull(digits, nullptr, 16);
}

TEST_F(MinisignTest, ReadsPublicKeysAsTheSettingsCarryThem) {
  struct KeyCase {
    const char* name;
    MinisignKey key;
    std::optional<uint64_t> id;  // unset: the fresh key's own
  };
  const std::vector<KeyCase> keys = {
      {"fresh key", a_, std::nullopt},
      {"id with a leading zero digit", testing::make_minisign_key_with_id(dir_.path(), "z1", 0x0123456789ABCDEFull),
       0x0123456789ABCDEFull},
      {"id with leading zero bytes", testing::make_minisign_key_with_id(dir_.path(), "z6", 0x000000A000000001ull),
       0x000000A000000001ull},
      {"id with the top bit set", testing::make_minisign_key_with_id(dir_.path(), "top", 0x80000000000000FFull),
       0x80000000000000FFull},
      {"id zero", testing::make_minisign_key_with_id(dir_.path(), "zero", 0), 0},
  };
  for (const KeyCase& k : keys) {
    SCOPED_TRACE(k.name);
    const std::string file = k.key.file_text();
    auto parsed = parse_public_key_base64(k.key.base64_of_file());
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // minisign names its key id in the file's comment line; the same number
    // is the key id read from the key line.
    auto named = comment_key_id(file);
    ASSERT_TRUE(named) << file;
    if (k.id) {
      EXPECT_EQ(*named, *k.id) << file;
    }
    const std::string hex = key_id_hex(parsed.value().key_id);
    EXPECT_EQ(hex.size(), 16u);
    EXPECT_EQ(std::stoull(hex, nullptr, 16), *named) << hex << " for " << file;
    // And a signature by that key names the same id.
    const std::string signature = sign(k.key, "version:0.1.5");
    auto sig = parse_signature(signature);
    ASSERT_TRUE(sig.ok()) << sig.error().message;
    EXPECT_EQ(sig.value().key_id, parsed.value().key_id);
    EXPECT_TRUE(verify(parsed.value(), signature, data_, "0.1.5").ok());
  }

  const std::string file = a_.file_text();
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  const std::string not_a_key = "the update public key is not a minisign public key";
  struct Case {
    const char* name;
    std::string base64;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not Base64", "this is not base64!", not_a_key},
      {"empty", "", not_a_key},
      {"key line alone", testing::base64(key_line + "\n"), not_a_key},
      {"key line not Base64", testing::base64("untrusted comment: k\n" + key_line.substr(0, 50) + "*****\n"),
       not_a_key},
      {"key line short", testing::base64("untrusted comment: k\n" + key_line.substr(0, 52) + "\n"), not_a_key},
      {"signature algorithm", testing::base64("untrusted comment: k\nRU" + key_line.substr(2) + "\n"),
       "the update public key is not an Ed25519 minisign key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse_public_key_base64(c.base64);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
  }
}

}  // namespace
}  // namespace updater::minisign
