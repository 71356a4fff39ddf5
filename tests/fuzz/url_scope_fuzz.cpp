// Fuzzes the strict URL parser and the scope matcher that decide where the HTTP proxy and the
// opener may go. Input: an optional pattern line, then the URL text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/scope.hpp"
#include "bridge/url.hpp"

using lumora::bridge::parse_url;
using lumora::bridge::Scope;
using lumora::bridge::Url;
using lumora::bridge::UrlPattern;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_lower(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

bool is_dot_segment(std::string_view seg) {
  std::string l;
  for (char c : seg) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return l == "." || l == ".." || l == "%2e" || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string rebuild(const Url& url) {
  std::string text = url.scheme + "://" + url.host;
  if (url.port) text += ":" + std::to_string(*url.port);
  return text + url.path;
}

// The shapes the build's scopes take: one exact origin with a port, one exact https origin, one
// subdomain pattern.
const Scope& build_like_scope() {
  static const Scope scope = Scope::from_patterns(
      {"http://127.0.0.1:8787/*", "https://api.example.com/*", "https://*.realtime.example.com/*"});
  return scope;
}

void check_parsed(const Url& url) {
  check(!url.scheme.empty() && is_lower(url.scheme));
  if (!url.hierarchical) return;
  check(!url.host.empty() && is_lower(url.host));
  check(url.host.find('@') == std::string::npos);
  check(!url.path.empty() && url.path.front() == '/');
  if (url.port) check(*url.port >= 1 && *url.port <= 65535);
  std::size_t start = 1;
  while (start <= url.path.size()) {
    std::size_t end = url.path.find('/', start);
    if (end == std::string::npos) end = url.path.size();
    check(!is_dot_segment(std::string_view(url.path).substr(start, end - start)));
    start = end + 1;
  }
  // Normalising is idempotent: the parsed form names the same place when read again.
  auto again = parse_url(rebuild(url));
  check(again.has_value());
  check(again->scheme == url.scheme && again->host == url.host && again->port == url.port &&
        again->path == url.path && again->hierarchical);
  // A pattern made of the URL's own origin and "/*" lets it through.
  auto own = UrlPattern::parse(url.scheme + "://" + url.host +
                               (url.port ? ":" + std::to_string(*url.port) : "") + "/*");
  check(own.has_value() && own->matches(url));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view pattern_text, url_text = input;
  if (auto nl = input.find('\n'); nl != std::string_view::npos) {
    pattern_text = input.substr(0, nl);
    url_text = input.substr(nl + 1);
  }

  auto url = parse_url(url_text);
  if (url) check_parsed(*url);

  if (build_like_scope().allows(url_text)) {
    check(url.has_value() && url->hierarchical);
    bool loopback = url->scheme == "http" && url->host == "127.0.0.1" && url->port == 8787u;
    bool api = url->scheme == "https" && url->host == "api.example.com" && !url->port;
    constexpr std::string_view kRealtime = ".realtime.example.com";
    bool realtime = url->scheme == "https" && !url->port && url->host.ends_with(kRealtime) &&
                    url->host.size() > kRealtime.size() &&
                    url->host.find('.') == url->host.size() - kRealtime.size();
    check(loopback || api || realtime);
  }

  if (!pattern_text.empty()) {
    auto pattern = UrlPattern::parse(pattern_text);
    if (pattern && url) {
      bool hit = pattern->matches(*url);
      // A match needs an authority: "mailto:" and the like never pass a web pattern.
      if (hit) check(url->hierarchical && !url->host.empty());
    }
  }
  return 0;
}
