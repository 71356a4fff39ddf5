/*
 * Parses URL text strictly for scope checks. A control character, space, non-ASCII byte, backslash
 * or user-info rejects the text. Special schemes must carry "//authority". The host is checked as
 * DNS labels or a bracketed form and lower-cased, and a port equal to the scheme's default is
 * dropped. The path loses its query, its fragment and its dot segments, including percent-encoded
 * ones.
 */
#include "bridge/url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace lumora::bridge {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only these four schemes have a default, so any explicit port on another scheme is kept.
std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Schemes that must have an authority: "mailto:x" parses as opaque, while "https:x" does not
// parse.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool valid_host(std::string_view host) {
  // 253 characters is the DNS limit on a whole name.
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) return false;
    // Between the brackets only hex digits, colons and dots are checked, as in "[::1]".
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  // Letters, digits, hyphens and dots only; no empty label (which also refuses a trailing dot:
  // "host.example." is not the host a pattern names).
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      // Each label holds 1 to 63 characters.
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label > 0;
}

bool is_dot(std::string_view seg) {
  // Percent-encoded dots count regardless of case: "%2E" is "." and "%2e%2E" is "..".
  return seg == "." || lower(seg) == "%2e";
}
bool is_dot_dot(std::string_view seg) {
  std::string l = lower(seg);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Removes "." and ".." segments the way a browser does, so "/api/../admin" is matched as
// "/admin".
std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> out;
  // Starting at 1 skips the leading '/', which parse_url always supplies.
  std::size_t start = 1;
  bool trailing_slash = false;
  // Example: "/a/./b/../c/" gives the segments "a", ".", "b", "..", "c" and a final empty one. "."
  // is skipped, ".." drops "b", and the kept empty segment produces "/a/c/".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    bool last = end == path.size();
    if (is_dot(seg)) {
      trailing_slash = last;
    } else if (is_dot_dot(seg)) {
      // A ".." at the root is dropped instead of climbing above it, so "/../x" becomes "/x".
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    start = end + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  // When every segment is removed the result is "/". A final "." or ".." keeps a trailing slash:
  // "/a/b/.." gives "/a/".
  if (result.empty() || trailing_slash) result += '/';
  return result;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  for (unsigned char c : text) {
    // This check covers the whole text first, so no later step has to deal with spaces, control
    // characters or non-ASCII bytes.
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  }
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme_text = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme_text[0]))) return std::nullopt;
  for (unsigned char c : scheme_text) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.scheme = lower(scheme_text);
  std::string_view rest = text.substr(colon + 1);

  // Without "//" the URL is opaque: only the scheme and the path before '?' or '#' are kept, and
  // hierarchical stays false.
  if (!rest.starts_with("//")) {
    if (is_special(url.scheme)) return std::nullopt;
    url.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    return url;
  }
  url.hierarchical = true;
  rest.remove_prefix(2);
  std::size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  // Text like "user@host" is refused outright instead of having the user part split off.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority, port_text;
  std::size_t port_colon = authority.rfind(':');
  // The last ':' separates a port unless it is inside brackets: in "[::1]:8080" the ']' comes
  // before it, while in "[::1]" it does not.
  if (port_colon != std::string_view::npos &&
      (authority.front() != '[' || authority.find(']') < port_colon)) {
    host = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (!valid_host(host)) return std::nullopt;
  url.host = lower(host);
  if (!port_text.empty()) {
    // At most five digits keeps stoul in range. After that, 0 and anything above 65535 are
    // refused.
    if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(),
                                             [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    unsigned port = std::stoul(std::string(port_text));
    if (port == 0 || port > 65535) return std::nullopt;
    if (port != default_port(url.scheme)) url.port = port;
  } else if (port_colon != std::string_view::npos && host.size() + 1 == authority.size()) {
    // "host:" with an empty port is the default port, as browsers read it.
  }
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  url.path = normalize_path(path.empty() ? std::string_view("/") : path);
  return url;
}

}  // namespace lumora::bridge
