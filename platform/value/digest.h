// SHA-256 and standard Base64 (RFC 4648, with padding) through libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace value {

using Sha256 = std::array<uint8_t, 32>;

Sha256 sha256(std::span<const uint8_t> data);
Sha256 sha256(std::string_view data);

// Standard alphabet ("+", "/"), padded with "=".
std::string base64_encode(std::span<const uint8_t> data);
std::string base64_encode(std::string_view data);

// Strict: the standard alphabet with its padding, no white space, no stray
// bits in the last character. Nothing otherwise.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace value
