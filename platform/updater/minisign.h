// The minisign file formats on top of libsodium's Ed25519: public keys,
// signature files, and the check of a release against both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/result.h"

namespace updater::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  // "ED": the signature covers the BLAKE2b-512 digest of the data;
  // "Ed" (legacy): it covers the data itself.
  bool prehashed = false;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  // The text after "trusted comment: ", covered by global_signature.
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted comment line, then the key line.
Result<PublicKey> parse_public_key_file(std::string_view text);
// Base64 of that file, as the settings carry it.
Result<PublicKey> parse_public_key_base64(std::string_view base64);

// The text of a signature file (four lines).
Result<Signature> parse_signature(std::string_view text);

// Checks that `key` signed `data` and the trusted comment. With
// expected_version, the trusted comment must also carry the token
// "version:<expected_version>" and no other version token.
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const uint8_t> data,
                    std::optional<std::string_view> expected_version);

// parse_signature, then verify.
Result<void> verify(const PublicKey& key, std::string_view signature_text,
                    std::span<const uint8_t> data,
                    std::optional<std::string_view> expected_version);

// The key id as minisign prints it: 16 upper-case hex digits, most
// significant byte first.
std::string key_id_hex(const KeyId& id);

}  // namespace updater::minisign
