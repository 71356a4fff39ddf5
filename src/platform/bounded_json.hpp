#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora::platform {

// Deepest nesting of arrays and objects taken from outside.
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON text from outside. Text that is not JSON, or that nests arrays and objects deeper
// than `max_depth`, yields a discarded value (is_discarded()): deep values are never built, so
// nothing that copies or walks the result can run out of stack on them.
nlohmann::json parse_bounded_json(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace lumora::platform
