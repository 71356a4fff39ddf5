#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumora::assets {

// Decodes a whole Brotli stream in one pass into a fresh buffer; nothing when it is corrupt or
// truncated.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const unsigned char> compressed);

}  // namespace lumora::assets
