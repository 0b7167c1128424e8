#include "value/brotli.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <memory>

namespace value {

std::vector<uint8_t> brotli_compress(std::span<const uint8_t> data, int quality) {
  if (quality < BROTLI_MIN_QUALITY) quality = BROTLI_MIN_QUALITY;
  if (quality > BROTLI_MAX_QUALITY) quality = BROTLI_MAX_QUALITY;
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // the bound overflowed; the encoder reports a short buffer
  std::vector<uint8_t> out(size);
  size_t written = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &written, out.data())) {
    return {};
  }
  out.resize(written);
  return out;
}

std::vector<uint8_t> brotli_compress(std::string_view data, int quality) {
  return brotli_compress(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), quality);
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<uint8_t> out;
  const uint8_t* next_in = data.data();
  size_t avail_in = data.size();
  uint8_t chunk[16384];
  while (true) {
    uint8_t* next_out = chunk;
    size_t avail_out = sizeof chunk;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // bytes after the stream's end
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace value
