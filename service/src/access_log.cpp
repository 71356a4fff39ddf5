/*
 * Renders request fields as escaped one-line text and writes one access line per request to
 * standard error; method and path pass through loggable, while detail is printed as given.
 */
#include "access_log.hpp"

#include <cstdio>

namespace lumora::service {

std::string loggable(std::string_view text, std::size_t max_bytes) {
  std::string out;
  const std::string_view kept = text.substr(0, max_bytes);
  out.reserve(kept.size());
  for (const char ch : kept) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out += ch;
    } else {
      // Four characters plus the terminator: a tab (0x09) becomes \x09.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (text.size() > max_bytes) out += "...";
  return out;
}

void log_access(std::string_view method, std::string_view path, int status,
                std::string_view detail) {
  // Methods are short words; a long one is noise and gets little room.
  std::fprintf(stderr, "%s %s %d %s\n", loggable(method, 32).c_str(), loggable(path).c_str(),
               status, std::string(detail).c_str());
}

}  // namespace lumora::service
