/*
 * Serves the embedded UI bundle: a request path is mapped to a table key, the entry is found by
 * binary search and Brotli-decoded, and a content type is chosen for it. serve chains
 * resolve_path, get and content_type in that order. find and get also work on their own for any
 * table sorted by key.
 */
#include "assets/assets.hpp"

#include <algorithm>
#include <array>

#include "assets/brotli_decode.hpp"

namespace lumora::assets {

const Asset* find(std::span<const Asset> table, std::string_view key) {
  // lower_bound needs the table sorted by key. The key is checked for equality afterwards because
  // lower_bound may land on a larger key.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> get(std::span<const Asset> table, std::string_view key) {
  const Asset* asset = find(table, key);
  if (!asset) return std::nullopt;
  return brotli_decode({asset->data, asset->size});
}

std::optional<std::vector<std::uint8_t>> get(std::string_view key) {
  return get(asset_table(), key);
}

namespace {

std::string to_key(std::string_view candidate) {
  return candidate.starts_with('/') ? std::string(candidate) : "/" + std::string(candidate);
}

}  // namespace

std::string resolve_path(std::span<const Asset> table, std::string_view request_path,
                         const DebugLog& log) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  // Strips one trailing slash and the first character, which is taken to be the leading slash;
  // both "/" and "" become index.html.
  std::string candidate = path.empty() ? std::string("index.html") : std::string(path.substr(1));

  // Example: "/docs/" tries /docs, /docs.html, /docs/index.html and finally /index.html.
  const std::array<std::string, 4> tries = {candidate, candidate + ".html",
                                            candidate + "/index.html", "index.html"};
  for (std::size_t i = 0; i < tries.size(); ++i) {
    std::string key = to_key(tries[i]);
    if (find(table, key)) return key;
    if (log && i + 1 < tries.size()) {
      log("Asset `" + tries[i] + "` not found; fallback to " + tries[i + 1]);
    }
  }
  // Reached only when even /index.html is absent; serve then fails in get.
  return "/index.html";
}

std::string content_type(std::string_view key, std::span<const std::uint8_t> bytes) {
  struct Known {
    std::string_view ext, type;
  };
  static constexpr Known kByExtension[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},    {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".wasm", "application/wasm"},
      {".txt", "text/plain"},   {".mp4", "video/mp4"},         {".webm", "video/webm"},
  };
  // The extension wins over the content, and is matched as a suffix in table order.
  for (const auto& k : kByExtension) {
    if (key.ends_with(k.ext)) return std::string(k.type);
  }
  // Compares the leading bytes with a signature; a body shorter than the signature never matches.
  auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("<!doctype html") || starts("<!DOCTYPE html")) return "text/html";
  return "application/octet-stream";
}

std::optional<Response> serve(std::span<const Asset> table, std::string_view request_path,
                              const DebugLog& log) {
  std::string key = resolve_path(table, request_path, log);
  auto body = get(table, key);
  if (!body) return std::nullopt;
  Response response;
  // The type is taken from the decoded bytes, not the compressed ones; status stays at its default
  // of 200.
  response.content_type = content_type(key, *body);
  response.body = std::move(*body);
  return response;
}

}  // namespace lumora::assets
