/*
 * Parses scope patterns into a scheme, a host rule, a port and a path glob, and checks parsed URLs
 * against them. A pattern's scheme, host and port come from a probe URL run through parse_url, so
 * patterns and URLs are normalized by the same rules. A Scope parses every pattern up front and
 * fails on the first bad one. It allows a URL that parses and matches any pattern.
 */
#include "bridge/scope.hpp"

#include <stdexcept>

namespace lumora::bridge {

namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::optional<UrlPattern> UrlPattern::parse(std::string_view text) {
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  std::size_t sep = text.find("://");
  // A pattern with no "://", or with nothing before it, is invalid.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view host_part = text.substr(sep + 3);
  std::size_t path_start = host_part.find('/');
  std::string_view path = path_start == std::string_view::npos ? "" : host_part.substr(path_start);
  host_part = host_part.substr(0, path_start);

  if (host_part == "*") {
    pattern.host_kind_ = HostKind::Any;
    pattern.path_ = path.empty() ? "*" : std::string(path);
    // For a "*" host only the scheme is validated, through a probe with a placeholder host. The
    // port stays empty and the path defaults to "*", which allows any path.
    auto probe = parse_url(std::string(text.substr(0, sep)) + "://example.invalid" + "/");
    if (!probe) return std::nullopt;
    pattern.scheme_ = probe->scheme;
    return pattern;
  }
  bool any_subdomain = host_part.starts_with("*.");
  // A "*." host is probed as "x" plus the rest, so "*.example.com" becomes "x.example.com" and
  // gets URL host validation and lower-casing. The stored host drops the "x" and keeps the leading
  // dot.
  std::string concrete =
      any_subdomain ? "x" + std::string(host_part.substr(1)) : std::string(host_part);
  auto probe = parse_url(std::string(text.substr(0, sep)) + "://" + concrete + "/");
  if (!probe || probe->host.empty()) return std::nullopt;
  pattern.scheme_ = probe->scheme;
  pattern.port_ = probe->port;
  pattern.host_kind_ = any_subdomain ? HostKind::AnySubdomain : HostKind::Exact;
  pattern.host_ = any_subdomain ? probe->host.substr(1) : probe->host;  // ".domain" for subdomains
  // Without a path, exact and subdomain patterns allow every path, since hierarchical URL paths
  // always begin with '/'.
  pattern.path_ = path.empty() ? "/*" : std::string(path);
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  // Opaque URLs, other schemes and empty hosts never match.
  if (!url.hierarchical || url.scheme != scheme_ || url.host.empty()) return false;
  switch (host_kind_) {
    case HostKind::Any:
      // A "*" host accepts any host and any port, so only the path is compared.
      return glob_match(path_, url.path);
    case HostKind::AnySubdomain: {
      if (!url.host.ends_with(host_)) return false;
      // The label is what precedes ".domain". For ".example.com", "a.example.com" leaves "a" and
      // matches. "a.b.example.com" leaves "a.b" and fails, and "example.com" fails the ends_with
      // test.
      std::string_view label(url.host.data(), url.host.size() - host_.size());
      // Exactly one label stands for the '*'.
      if (label.empty() || label.find('.') != std::string_view::npos) return false;
      break;
    }
    case HostKind::Exact:
      if (url.host != host_) return false;
      break;
  }
  return url.port == port_ && glob_match(path_, url.path);
}

Scope Scope::from_patterns(const std::vector<std::string>& patterns) {
  std::vector<UrlPattern> parsed;
  for (const auto& text : patterns) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern) throw std::invalid_argument("invalid scope pattern: " + text);
    parsed.push_back(std::move(*pattern));
  }
  return Scope(std::move(parsed));
}

bool Scope::allows(std::string_view text) const {
  auto url = parse_url(text);
  if (!url) return false;
  for (const auto& pattern : allow_) {
    if (pattern.matches(*url)) return true;
  }
  return false;
}

}  // namespace lumora::bridge
