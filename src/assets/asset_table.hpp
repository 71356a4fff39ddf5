#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace lumora::assets {

// One entry of the embedded UI bundle: the key is the path from the bundle root with a leading
// "/", the data is the file compressed with Brotli.
struct Asset {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

// The table generated at build time, sorted by key (byte order).
std::span<const Asset> asset_table();

// "'sha256-…'" of every script asset, for a script-src policy. Carried, never sent: the shell
// sets no content security policy.
std::span<const std::string_view> script_digests();

}  // namespace lumora::assets
