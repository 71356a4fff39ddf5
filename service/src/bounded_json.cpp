#include "bounded_json.hpp"

namespace lumora::service {

using nlohmann::json;

std::optional<json> parse_bounded_json(std::string_view text, int max_depth) {
  bool too_deep = false;
  // The parser itself keeps its own stack; the callback keeps it from building deep values.
  const json::parser_callback_t guard = [&](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep = true;
    }
    return !too_deep;
  };
  json parsed = json::parse(text.begin(), text.end(), guard, false);
  if (too_deep || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace lumora::service
