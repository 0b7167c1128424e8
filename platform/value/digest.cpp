#include "value/digest.h"

#include <sodium.h>

namespace value {
namespace {

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// sodium_init picks the fastest implementation for this CPU; it is safe to
// call from several threads and more than once.
void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

Sha256 sha256(std::span<const uint8_t> data) {
  ensure_sodium();
  Sha256 out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Sha256 sha256(std::string_view data) { return sha256(bytes(data)); }

std::string base64_encode(std::span<const uint8_t> data) {
  ensure_sodium();
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_encode(std::string_view data) { return base64_encode(bytes(data)); }

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // libsodium 1.0.18 decodes every byte from 0x80 up as "/", so the
  // alphabet is checked here first.
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '=')) {
      return std::nullopt;
    }
  }
  ensure_sodium();
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace value
