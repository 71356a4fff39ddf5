/*
 * Decompresses a Brotli stream with the library's streaming decoder. Input is fed in 4096-byte
 * chunks, and output is drained through a 4096-byte stack buffer into a growing vector.
 */
#include "assets/brotli_decode.hpp"

#include <brotli/decode.h>

#include <memory>

namespace lumora::assets {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const unsigned char> compressed) {
  constexpr std::size_t kWindow = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  std::uint8_t buffer[kWindow];
  std::size_t offset = 0;
  for (;;) {
    std::size_t chunk = std::min(kWindow, compressed.size() - offset);
    const std::uint8_t* next_in = compressed.data() + offset;
    std::size_t avail_in = chunk;
    BrotliDecoderResult result;
    do {
      std::uint8_t* next_out = buffer;
      std::size_t avail_out = kWindow;
      result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                             &next_out, nullptr);
      out.insert(out.end(), buffer, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Only consumed input advances offset; bytes left over in the chunk are offered again in the
    // next round.
    offset += chunk - avail_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the end of the stream mean the entry is not what the build wrote.
      if (offset != compressed.size()) return std::nullopt;
      return out;
    }
    // Corrupt data fails here. A stream that still needs input after its last byte has been
    // consumed is truncated and fails on the next line.
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input.
    if (offset >= compressed.size()) return std::nullopt;
  }
}

}  // namespace lumora::assets
