// The minisign readers: public key files, the Base64 form the settings carry,
// and signature files; then the check itself.
//
// Input: text, given to each reader. Whatever a reader accepts, written out
// again, reads back to the same value, and a parsed signature is checked
// against a fixed key. Then the input is signed for real with that key (as
// the data, and as the trusted comment with its line ends removed): the
// check must accept it, and refuse it for changed data, another key id, or
// a version other than the one the comment names.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.h"

namespace ms = updater::minisign;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "minisign_fuzz: %s\n  detail: \"%.*s\"\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::string base64(const uint8_t* bytes, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string key_file(const ms::PublicKey& key) {
  std::vector<uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key.key_id.begin(), key.key_id.end());
  raw.insert(raw.end(), key.key.begin(), key.key.end());
  return "untrusted comment: minisign public key " + ms::key_id_hex(key.key_id) + "\n" +
         base64(raw.data(), raw.size()) + "\n";
}

std::string signature_file(const ms::Signature& sig) {
  std::vector<uint8_t> raw = {'E', static_cast<uint8_t>(sig.prehashed ? 'D' : 'd')};
  raw.insert(raw.end(), sig.key_id.begin(), sig.key_id.end());
  raw.insert(raw.end(), sig.signature.begin(), sig.signature.end());
  // The reader drops one "\r" before a line feed; a comment that ends in
  // one keeps it behind a CRLF.
  const char* comment_end = !sig.trusted_comment.empty() && sig.trusted_comment.back() == '\r' ? "\r\n" : "\n";
  return "untrusted comment: signature from minisign secret key\n" + base64(raw.data(), raw.size()) +
         "\ntrusted comment: " + sig.trusted_comment + comment_end +
         base64(sig.global_signature.data(), sig.global_signature.size()) + "\n";
}

bool same(const ms::Signature& a, const ms::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

struct Signer {
  ms::PublicKey public_key;
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};

  Signer() {
    if (sodium_init() < 0) fail("libsodium does not start", "");
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    crypto_sign_seed_keypair(public_key.key.data(), secret.data(), seed.data());
    public_key.key_id = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  }

  ms::Signature sign(std::span<const uint8_t> data, std::string comment, bool prehashed) const {
    ms::Signature sig;
    sig.prehashed = prehashed;
    sig.key_id = public_key.key_id;
    if (prehashed) {
      std::array<uint8_t, crypto_generichash_BYTES_MAX> digest;
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
      crypto_sign_detached(sig.signature.data(), nullptr, digest.data(), digest.size(), secret.data());
    } else {
      crypto_sign_detached(sig.signature.data(), nullptr, data.data(), data.size(), secret.data());
    }
    sig.trusted_comment = std::move(comment);
    std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    crypto_sign_detached(sig.global_signature.data(), nullptr, global.data(), global.size(), secret.data());
    return sig;
  }
};

const Signer& signer() {
  static const Signer s;
  return s;
}

// The version tokens of a trusted comment ("version:X", split at spaces and
// tabs): the one version all of them name, "" for none, nothing when they
// disagree.
std::optional<std::string> named_version(std::string_view comment) {
  std::optional<std::string> named = "";
  bool any = false;
  size_t i = 0;
  while (i <= comment.size()) {
    size_t j = comment.find_first_of(" \t", i);
    if (j == std::string_view::npos) j = comment.size();
    const std::string_view token = comment.substr(i, j - i);
    if (token.substr(0, 8) == "version:") {
      const std::string v(token.substr(8));
      if (any && *named != v) return std::nullopt;
      named = v;
      any = true;
    }
    i = j + 1;
  }
  return named;
}

void check_readers(std::string_view text) {
  if (auto key = ms::parse_public_key_file(text)) {
    const std::string written = key_file(key.value());
    auto again = ms::parse_public_key_file(written);
    if (!again || again.value().key != key.value().key || again.value().key_id != key.value().key_id)
      fail("a public key written out again reads differently", written);
  }
  if (auto key = ms::parse_public_key_base64(text)) {
    auto again = ms::parse_public_key_file(key_file(key.value()));
    if (!again || again.value().key != key.value().key) fail("a Base64 public key does not round-trip", text);
  }
  if (auto sig = ms::parse_signature(text)) {
    const std::string written = signature_file(sig.value());
    auto again = ms::parse_signature(written);
    if (!again || !same(again.value(), sig.value())) fail("a signature written out again reads differently", written);
    ms::PublicKey key = signer().public_key;
    key.key_id = sig.value().key_id;
    const std::string_view data = "fuzz";
    (void)ms::verify(key, sig.value(), {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, "1.0.0");
  }
}

void check_signing(std::span<const uint8_t> data) {
  std::string comment;
  for (uint8_t b : data)
    if (b != '\n' && b != '\r') comment.push_back(static_cast<char>(b));
  const bool prehashed = data.size() % 2 == 0;
  const ms::Signature sig = signer().sign(data, comment, prehashed);
  const ms::PublicKey& key = signer().public_key;
  const std::string file = signature_file(sig);

  auto parsed = ms::parse_signature(file);
  if (!parsed) fail("a signature file written here is refused", file);
  if (!same(parsed.value(), sig)) fail("a signature file written here reads differently", file);
  if (auto ok = ms::verify(key, file, data, std::nullopt); !ok) fail("a good signature is refused", ok.error().message);

  if (!data.empty()) {
    std::vector<uint8_t> changed(data.begin(), data.end());
    changed[changed.size() / 2] ^= 0x01;
    if (ms::verify(key, sig, changed, std::nullopt)) fail("changed data is accepted", file);
  }
  ms::PublicKey other = key;
  other.key_id[0] ^= 0x80;
  if (ms::verify(other, sig, data, std::nullopt)) fail("another key id is accepted", file);
  ms::Signature tampered = sig;
  tampered.trusted_comment += "x";
  if (ms::verify(key, tampered, data, std::nullopt)) fail("a changed trusted comment is accepted", file);

  const auto version = named_version(comment);
  if (version && !version->empty()) {
    if (auto ok = ms::verify(key, sig, data, *version); !ok) fail("the named version is refused", ok.error().message);
  }
  // A version no token names, or every version when the tokens disagree.
  const std::string unnamed = (version ? *version : std::string()) + "-not-named";
  if (ms::verify(key, sig, data, unnamed)) fail("a version the comment does not name is accepted", comment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_readers(text);
  check_signing({data, size});
  return 0;
}
