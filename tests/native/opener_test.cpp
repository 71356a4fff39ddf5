/*
 * Tests OpenerPlugin::open_url against the desktop's real URL handling. A global environment
 * writes a shell script and a desktop entry that append each URL they receive to a log file, and
 * it makes that entry the default handler for http, https, mailto and tel. Each test clears the
 * log, opens URLs through the plugin with a scope of allowed patterns, pumps the default main
 * context until the reply arrives, and then reads the log to see what was actually started.
 * Everything is skipped when HOME is the account's own home, so the user's settings are left
 * untouched.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "plugins/opener.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the default main context until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // When no source was ready, sleep 2 ms instead of spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

struct Answer {
  bool done = false;
  bool ok = false;
  std::string payload;
};

// The desktop's default handler for web, mail and phone links is a stand-in browser that records
// every URL it is started with. It is installed where the desktop looks for handlers (the test
// run's throwaway data and config directories) before any test runs: GIO reads its handler
// index once, at first use.
class StandInBrowser : public ::testing::Environment {
 public:
  static const fs::path& log() {
    // The log lives in the user cache directory as GLib reports it.
    static const fs::path path = fs::path(g_get_user_cache_dir()) / "lumora-opened-urls";
    return path;
  }
  static bool installed() { return installed_; }

  void SetUp() override {
    const passwd* user = getpwuid(getuid());
    const char* home = std::getenv("HOME");
    // Installs nothing unless HOME is set and differs from the account's home in the password
    // database; installed_ then stays false and every test skips.
    if (!home || (user && fs::path(home) == fs::path(user->pw_dir))) return;  // a real HOME
    fs::path data = g_get_user_data_dir();
    fs::path config = g_get_user_config_dir();
    fs::create_directories(log().parent_path());
    fs::path script = data / "lumora-test-browser.sh";
    fs::create_directories(data / "applications");
    // The script appends its first argument as one line, so each launch adds exactly one line to
    // the log.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log().string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(data / "applications" / "lumora-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
           "x-scheme-handler/mailto;x-scheme-handler/tel;\n";
    fs::create_directories(config);
    // Appends to any existing mimeapps.list in the config directory instead of overwriting it.
    std::ofstream(config / "mimeapps.list", std::ios::app)
        << "[Default Applications]\n"
           "x-scheme-handler/http=lumora-test-browser.desktop\n"
           "x-scheme-handler/https=lumora-test-browser.desktop\n"
           "x-scheme-handler/mailto=lumora-test-browser.desktop\n"
           "x-scheme-handler/tel=lumora-test-browser.desktop\n";
    installed_ = true;
  }

 private:
  static inline bool installed_ = false;
};

// Registering at namespace scope adds the environment before the tests run; gtest takes ownership
// of it.
[[maybe_unused]] ::testing::Environment* const kStandInBrowser =
    ::testing::AddGlobalTestEnvironment(new StandInBrowser);

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StandInBrowser::installed()) {
      GTEST_SKIP() << "installs a stand-in browser: needs the test run's throwaway HOME";
    }
    log_ = StandInBrowser::log();
    // Removes the previous test's log so opened_after sees only this test's launches; a missing
    // file is not an error.
    fs::remove(log_);
  }

  Answer open(const std::string& url) {
    auto answer = std::make_shared<Answer>();
    OpenerPlugin::open_url(scope_, url, bridge::Reply([answer](bool ok, std::string payload) {
                             answer->done = true;
                             answer->ok = ok;
                             answer->payload = std::move(payload);
                           }));
    EXPECT_TRUE(pump_until([&] { return answer->done; }, 5s)) << url;
    return *answer;
  }

  std::string opened_after(std::chrono::milliseconds wait) {
    // Waits for a first line or until the time is up, then reads once more; an empty result means
    // nothing was started in that time.
    pump_until([&] { return !read_file(log_).empty(); }, wait);
    return read_file(log_);
  }

  // Only http and https patterns are allowed; the login pattern is already covered by the https
  // pattern.
  bridge::Scope scope_ =
      bridge::Scope::from_patterns({"https://login.lumora.example/*", "https://*", "http://*"});
  fs::path log_;
};

TEST_F(OpenerTest, WebLinksOpenInTheDefaultBrowserExactlyAsGiven) {
  // Percent escapes, the query and the fragment must reach the handler unchanged.
  const std::string url = "https://example.org/a%20b?q=1&r=%EC%95%88#top";
  Answer answer = open(url);
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(opened_after(5s), url + "\n");
}

TEST_F(OpenerTest, OtherSchemesAreRefusedAndNothingStarts) {
  // Refused even though the handler is registered for mailto and tel; the URL with user info is
  // refused even though it is https.
  const std::string refused[] = {
      "mailto:someone@example.org", "tel:+821012345678",       "file:///etc/passwd",
      "javascript:alert(1)",        "lumora://login?ticket=x", "https://user@example.org/",
  };
  for (const auto& url : refused) {
    Answer answer = open(url);
    EXPECT_FALSE(answer.ok) << url;
    // The refusal text mentions the scope.
    EXPECT_NE(answer.payload.find("scope"), std::string::npos) << answer.payload;
  }
  // 300 ms with an empty log shows that no handler ran for any refused URL.
  EXPECT_EQ(opened_after(300ms), "");
}

}  // namespace
}  // namespace lumora
