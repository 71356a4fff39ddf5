/*
 * Tests the URL scope that decides which addresses the bridge may reach, the URL parser behind it,
 * and the table of command grants per window. Patterns hold a scheme, a host with at most a
 * one-label wildcard, and a path. A URL is matched only after parsing and normalising, so letter
 * case, the default port and dot segments do not change the answer. User-info, other ports,
 * encoded or trailing-dot hosts and look-alike hosts are refused.
 */
#include <gtest/gtest.h>

#include "bridge/scope.hpp"
#include "bridge/url.hpp"
#include "config/capabilities.hpp"

namespace lumora {
namespace {

// One pattern with a fixed host and one whose host has a single wildcard label.
TEST(Scope, HttpProxyPatterns) {
  auto scope = bridge::Scope::from_patterns(
      {"https://api.lumora.example/*", "https://*.realtime.example/*"});
  struct Case {
    const char* url;
    bool allowed;
  };
  // Port 443 matches because it is the https default and is dropped in parsing; 8443 does not, and
  // a port above 65535 is refused outright.
  const Case cases[] = {
      {"https://api.lumora.example/api/chat/rooms?limit=5", true},
      {"https://api.lumora.example", true},
      {"https://API.Lumora.Example/api", true},  // the same host, written in capitals
      {"https://api.lumora.example:443/api", true},
      {"https://proj.realtime.example/rest/v1", true},
      {"http://api.lumora.example/api", false},             // other scheme
      {"https://api.lumora.example:8443/api", false},       // other port
      {"https://login.lumora.example/", false},             // other host of the same site
      {"https://api.lumora.example.evil.test/api", false},  // look-alike host
      {"https://evilapi.lumora.example/api", false},
      {"https://api.lumora.example@evil.test/", false},  // user-info
      {"https://evil.test@api.lumora.example/", false},
      {"https://user:pw@api.lumora.example/", false},
      {"https://evil.test\\@api.lumora.example/", false},  // backslash trick
      {"https://api%2Elumora.example/", false},            // encoded host
      {"https://api.lumora.example./api", false},          // trailing dot
      {"https://api.lumora.example /api", false},
      {"https://a.b.realtime.example/x", false},  // '*' is one label
      {"https://realtime.example/x", false},
      {"https://.realtime.example/x", false},
      {"wss://proj.realtime.example/x", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"https://", false},
      {"https://api.lumora.example:99999/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(Scope, PathPatternsSeeNormalisedPaths) {
  auto scope = bridge::Scope::from_patterns({"https://api.lumora.example/api/*"});
  EXPECT_TRUE(scope.allows("https://api.lumora.example/api/chat"));
  EXPECT_FALSE(scope.allows("https://api.lumora.example/admin"));
  // Dot segments, plain or percent-encoded in either case, are resolved before matching, so a path
  // that climbs out of /api/ is judged by where it ends.
  EXPECT_FALSE(scope.allows("https://api.lumora.example/api/../admin"));
  EXPECT_FALSE(scope.allows("https://api.lumora.example/api/%2e%2e/admin"));
  EXPECT_FALSE(scope.allows("https://api.lumora.example/api/.%2E/admin"));
  // The reverse holds too: a path that passes through another directory but ends under /api/ is
  // allowed.
  EXPECT_TRUE(scope.allows("https://api.lumora.example/x/../api/ok"));
}

// These patterns allow any http or https address but no other scheme, and still refuse user-info.
TEST(Scope, OpenerPatterns) {
  auto scope =
      bridge::Scope::from_patterns({"https://login.lumora.example/*", "https://*", "http://*"});
  EXPECT_TRUE(scope.allows("https://login.lumora.example/chat/desktop-login"));
  EXPECT_TRUE(scope.allows("https://example.com/a?b#c"));
  EXPECT_TRUE(scope.allows("http://example.com:8080/"));
  EXPECT_FALSE(scope.allows("mailto:someone@example.com"));
  EXPECT_FALSE(scope.allows("tel:+821012345678"));
  EXPECT_FALSE(scope.allows("file:///etc/passwd"));
  EXPECT_FALSE(scope.allows("lumora://login?ticket=x"));
  EXPECT_FALSE(scope.allows("https://a@example.com/"));
}

// A pattern without a scheme or with user-info throws while the scope is built; both shipped
// pattern lists must build.
TEST(Scope, MalformedPatternsAreRejected) {
  EXPECT_THROW(bridge::Scope::from_patterns({"api.lumora.example/*"}), std::invalid_argument);
  EXPECT_THROW(bridge::Scope::from_patterns({"https://a@b/*"}), std::invalid_argument);
  EXPECT_NO_THROW(bridge::Scope::from_patterns(config::http_scope_patterns()));
  EXPECT_NO_THROW(bridge::Scope::from_patterns(config::opener_scope_patterns()));
}

TEST(ParseUrl, Parts) {
  // Scheme and host are lower-cased, the default port 443 is dropped so port is empty, and
  // /a/./b/../c resolves to /a/c, leaving the query and fragment out of path.
  auto url = bridge::parse_url("HTTPS://Api.Example:443/a/./b/../c?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "api.example");
  EXPECT_FALSE(url->port);
  EXPECT_EQ(url->path, "/a/c");
  // An IPv6 host keeps its brackets, and an explicit port other than the default is kept.
  auto ipv6 = bridge::parse_url("http://[::1]:8787/x");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host, "[::1]");
  EXPECT_EQ(ipv6->port, 8787u);
  // A space or a non-ASCII character in the host makes parsing fail instead of being encoded.
  EXPECT_FALSE(bridge::parse_url("https://exa mple.com/"));
  EXPECT_FALSE(bridge::parse_url("https://例え.jp/"));
}

// Grants match the command name exactly and belong to window main only; other case, a trailing
// space, another window, an empty label or a native command are all refused.
TEST(CapabilityTable, Decisions) {
  auto table = config::CapabilityTable::standard();
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "plugin:window|hide", true},
      {"main", "plugin:window|set_title", true},
      {"main", "plugin:http|fetch", true},
      {"main", "plugin:http|fetch_read_body", true},
      {"main", "plugin:event|listen", true},
      {"main", "plugin:deep-link|get_current", true},
      {"main", "plugin:updater|download_and_install", true},
      {"main", "plugin:process|restart", true},
      {"main", "plugin:app|shell_version", true},
      {"main", "plugin:window|minimize", false},
      {"main", "plugin:window|destroy", false},
      {"main", "plugin:window|set_size", false},
      {"main", "plugin:dialog|message", false},
      {"main", "plugin:dialog|save", false},
      {"main", "plugin:clipboard-manager|write_text", false},
      {"main", "plugin:process|exit", false},
      {"main", "plugin:opener|open_path", false},
      {"main", "plugin:window|Hide", false},  // names match exactly
      {"main", "plugin:window|hide ", false},
      {"main", "secret_save", false},          // native commands are outside the table
      {"other", "plugin:window|hide", false},  // only the window "main" has the grant
      {"", "plugin:http|fetch", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.allows(c.window, c.command), c.allowed) << c.window << " " << c.command;
  }
}

}  // namespace
}  // namespace lumora
