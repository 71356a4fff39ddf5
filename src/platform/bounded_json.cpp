#include "platform/bounded_json.hpp"

namespace lumora::platform {

nlohmann::json parse_bounded_json(std::string_view text, int max_depth) {
  bool too_deep = false;
  // The parser itself keeps no recursion of its own; refusing every value below the limit keeps
  // the tree it builds shallow.
  auto refuse_deep = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth <= max_depth) return true;
    too_deep = true;
    return false;
  };
  nlohmann::json value = nlohmann::json::parse(text, refuse_deep, false);
  if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return value;
}

}  // namespace lumora::platform
