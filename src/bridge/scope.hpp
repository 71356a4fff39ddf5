#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/url.hpp"

namespace lumora::bridge {

// One allow pattern of a command's scope, such as "https://api.example.com/*",
// "https://*.realtime.example.com/*" or "https://*". Patterns are matched against parsed URLs,
// never as raw strings.
class UrlPattern {
 public:
  static std::optional<UrlPattern> parse(std::string_view pattern);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  enum class HostKind { Exact, AnySubdomain, Any } host_kind_ = HostKind::Exact;
  std::string host_;  // exact host, or the domain after "*."
  std::optional<unsigned> port_;
  std::string path_;  // glob: '*' matches any run of characters
};

// An allow list: a URL is in scope when it parses and matches at least one pattern.
class Scope {
 public:
  explicit Scope(std::vector<UrlPattern> allow) : allow_(std::move(allow)) {}
  static Scope from_patterns(const std::vector<std::string>& patterns);
  bool allows(std::string_view url) const;
  const std::vector<UrlPattern>& patterns() const { return allow_; }

 private:
  std::vector<UrlPattern> allow_;
};

}  // namespace lumora::bridge
