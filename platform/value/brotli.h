// Brotli (RFC 7932) through libbrotli, for the files embedded in the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace value {

// Compresses `data` at the given quality (0..11; 11 is the densest).
std::vector<uint8_t> brotli_compress(std::span<const uint8_t> data, int quality = 11);
std::vector<uint8_t> brotli_compress(std::string_view data, int quality = 11);

// Decompresses a complete brotli stream. Nothing for a corrupt or truncated
// stream, or one followed by further bytes.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> data);

}  // namespace value
