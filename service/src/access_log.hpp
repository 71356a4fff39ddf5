// One line per request on standard error. Every field comes from the peer in some part, so all of
// them go through the same escaping: a field can neither end the line nor pose as another field.
#pragma once

#include <string>
#include <string_view>

namespace lumora::service {

// Printable ASCII other than space and backslash stays; every other byte becomes \xNN. Longer
// texts are cut at max_bytes (before escaping) and marked with "...".
std::string loggable(std::string_view text, std::size_t max_bytes = 512);

// "METHOD PATH STATUS DETAIL"; detail is the service's own text (a timing or a reason).
void log_access(std::string_view method, std::string_view path, int status,
                std::string_view detail);

}  // namespace lumora::service
