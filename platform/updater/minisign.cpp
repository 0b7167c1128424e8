#include "updater/minisign.h"

#include "value/digest.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionToken = "version:";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Whole-text Base64 (standard alphabet, padded); nothing when any character
// is left over or the decoded length is not `expected` (0: any length).
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text, size_t expected) {
  std::optional<std::vector<uint8_t>> out = value::base64_decode(text);
  if (out && expected != 0 && out->size() != expected) return std::nullopt;
  return out;
}

// Splits into lines at "\n", dropping a "\r" before it; a final line end
// does not make an extra line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Result<void> check_version(std::string_view comment, std::string_view expected) {
  bool named = false;
  size_t i = 0;
  while (i < comment.size()) {
    size_t j = comment.find_first_of(" \t", i);
    if (j == std::string_view::npos) j = comment.size();
    std::string_view token = comment.substr(i, j - i);
    if (token.starts_with(kVersionToken)) {
      std::string_view named_version = token.substr(kVersionToken.size());
      if (named_version != expected) {
        return fail("the release's signature names version " + std::string(named_version) +
                    ", not " + std::string(expected));
      }
      named = true;
    }
    i = j + 1;
  }
  if (!named) return fail("the release's signature does not name its version");
  return {};
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  std::string out;
  char buf[3];
  for (size_t i = id.size(); i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    out += buf;
  }
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  const Error bad = fail("the update public key is not a minisign public key");
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return bad;
  auto raw = decode_base64(lines[1], 2 + 8 + 32);
  if (!raw) return bad;
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the update public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  while (!base64.empty() && (base64.back() == '\n' || base64.back() == '\r')) base64.remove_suffix(1);
  auto file = decode_base64(base64, 0);
  if (!file) return fail("the update public key is not a minisign public key");
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature(std::string_view text) {
  const Error bad = fail("the release's signature is not a minisign signature");
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return bad;
  }
  auto sig = decode_base64(lines[1], 2 + 8 + 64);
  auto global = decode_base64(lines[3], 64);
  if (!sig || !global) return bad;
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else {
    return fail("the release's signature uses an algorithm other than Ed25519");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const uint8_t> data,
                    std::optional<std::string_view> expected_version) {
  if (!sodium_ready()) return fail("the signature check could not start (libsodium)");
  if (signature.key_id != key.key_id) return fail("the release is signed with another key");

  int bad;
  if (signature.prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                      key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                      key.key.data());
  }
  if (bad != 0) return fail("the release does not match its signature");

  // The trusted comment is signed together with the signature it belongs to.
  std::vector<uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return fail("the trusted comment of the release's signature does not match its signature");
  }
  if (expected_version) return check_version(signature.trusted_comment, *expected_version);
  return {};
}

Result<void> verify(const PublicKey& key, std::string_view signature_text,
                    std::span<const uint8_t> data,
                    std::optional<std::string_view> expected_version) {
  auto signature = parse_signature(signature_text);
  if (!signature) return signature.error();
  return verify(key, signature.value(), data, expected_version);
}

}  // namespace updater::minisign
