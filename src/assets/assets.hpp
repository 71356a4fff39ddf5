#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"

namespace lumora::assets {

// Receives the debug line of each resolution miss.
using DebugLog = std::function<void(const std::string&)>;

// Looks a key up (byte for byte) and decodes it; nothing when absent or undecodable.
std::optional<std::vector<std::uint8_t>> get(std::span<const Asset> table, std::string_view key);
std::optional<std::vector<std::uint8_t>> get(std::string_view key);

const Asset* find(std::span<const Asset> table, std::string_view key);

// Turns a request path into the key of the asset that answers it: the path itself, then with
// ".html", then with "/index.html", then the page (single-page fallback). The table must hold
// "/index.html".
std::string resolve_path(std::span<const Asset> table, std::string_view request_path,
                         const DebugLog& log = {});

// Content type by extension; for unknown extensions sniffed from the bytes.
std::string content_type(std::string_view key, std::span<const std::uint8_t> bytes);

struct Response {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// The internal origin's answer to a request path; nothing only when the stored entry cannot be
// decoded (a build defect).
std::optional<Response> serve(std::span<const Asset> table, std::string_view request_path,
                              const DebugLog& log = {});

}  // namespace lumora::assets
