// JSON from outside the service: nesting is bounded while parsing, so no value deeper than the
// limit is ever built, copied or destroyed (each of those recurses once per level).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace lumora::service {

inline constexpr int kMaxJsonDepth = 64;

// The parsed value, or nullopt for text that is not JSON or nests deeper than max_depth.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text,
                                                 int max_depth = kMaxJsonDepth);

}  // namespace lumora::service
