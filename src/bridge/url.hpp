#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lumora::bridge {

// A URL taken apart strictly, for scope decisions. Anything ambiguous (user-info, spaces or
// control characters, backslashes, non-ASCII, percent-encoded or malformed hosts) does not
// parse at all, so it can never match a pattern.
struct Url {
  std::string scheme;            // lower case
  std::string host;              // lower case; empty for schemes without authority
  std::optional<unsigned> port;  // absent when it is the scheme's default
  std::string path;              // dot segments removed; "/" at least for hierarchical URLs
  bool hierarchical = false;     // had "//authority"
};

std::optional<Url> parse_url(std::string_view text);

}  // namespace lumora::bridge
