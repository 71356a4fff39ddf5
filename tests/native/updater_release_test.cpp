/*
 * Runs the release script end to end against a real local service and a real update client. A fake
 * build directory holds a copy of /bin/true as the program and a generated settings header
 * carrying the version and public key. tools/make-release.sh is run on it twice, writing its feed
 * into the directory the spawned lumora-service serves. The first run signs with a key the build
 * does not trust and must fail, leaving no manifest. The second run must produce a manifest, and
 * an UpdateClient then checks, downloads and installs from it. The Service object must outlive
 * every step, because its destructor stops the process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "plugins/updater_client.hpp"
#include "updater_fixtures.hpp"

namespace lumora {
namespace {

using namespace updater_test;
using nlohmann::json;

// Reads the /proc/self/exe link to find the directory of the running test binary. Both the service
// binary and the search for the release tool start from here.
fs::path test_binary_dir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

// The release tool of the source tree this test was built from (build directories sit in it).
fs::path release_tool() {
  // Walks up one directory at a time and stops at the root, where a path equals its own parent.
  // For example, /src/build/tests goes to /src/build and then to /src, and the walk ends if
  // /src/tools/make-release.sh exists. An empty path means nothing was found, and the test asserts
  // against that.
  for (fs::path dir = test_binary_dir(); dir != dir.parent_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "tools" / "make-release.sh")) return dir / "tools" / "make-release.sh";
  }
  return {};
}

// The local service, built beside this test, serving a feed directory on a free port.
class Service {
 public:
  // The constructor throws if the process cannot be spawned or its first output line has no URL,
  // so a Service that exists always has an origin. Passing --port 0 leaves the port choice to the
  // OS, and the chosen address is learned from the first line of stdout.
  explicit Service(const fs::path& updates) {
    std::string binary = (test_binary_dir() / "lumora-service").string();
    std::string dir = updates.string();
    // g_spawn needs a null-terminated argv. The pointers borrow from binary and dir, so those
    // strings must live until the call returns.
    const char* argv[] = {binary.c_str(), "--port",    "0",         "--memory",
                          "--no-demo",    "--updates", dir.c_str(), nullptr};
    int out = -1;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the pid valid until the destructor's waitpid reaps it.
    // stderr goes to /dev/null, so only stdout is read.
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<char**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      // The message is copied out before the GError is freed, because it is still used in the
      // exception text.
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start " + binary + ": " + message);
    }
    FILE* in = fdopen(out, "r");
    // The buffer starts zeroed, so if fgets reads nothing, text is empty, find gives npos, and the
    // constructor throws.
    char line[256] = {0};
    bool got = fgets(line, sizeof line, in) != nullptr;
    fclose(in);
    std::string text = line;
    auto at = text.find("http://");
    if (!got || at == std::string::npos) throw std::runtime_error("the service did not start");
    origin_ = text.substr(at);
    // Trailing CR and LF are removed so the origin can be joined directly to paths when building
    // URLs.
    while (!origin_.empty() && (origin_.back() == '\n' || origin_.back() == '\r')) {
      origin_.pop_back();
    }
  }
  // Sends SIGTERM, then blocks in waitpid until the child exits, so no zombie process is left
  // behind.
  ~Service() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& origin() const { return origin_; }

 private:
  GPid pid_ = 0;
  std::string origin_;
};

// A stand-in build directory: the program and the generated settings the tool reads.
fs::path fake_build(const fs::path& root, const std::string& version,
                    const std::string& pubkey_base64) {
  fs::path build = root / "build";
  fs::create_directories(build / "generated");
  // The program is a copy of /bin/true, so after installation its bytes can be compared with
  // /bin/true.
  fs::copy_file("/bin/true", build / "lumora-chat");
  // The version and key are pasted between quotes with no escaping, so neither value may contain a
  // quote or a backslash.
  write_text(build / "generated" / "build_settings.hpp",
             "inline constexpr std::string_view kVersion = \"" + version +
                 "\";\ninline constexpr std::string_view kUpdatePubkey = \"" + pubkey_base64 +
                 "\";\n");
  return build;
}

RunResult make_release(const fs::path& build, const fs::path& feed, const std::string& origin,
                       const MinisignKeyPair& key) {
  // The secret key reaches the tool as a file path in the LUMORA_UPDATE_SECRET_KEY environment
  // variable. The notes mix Hangul with double quotes, and the manifest check later requires them
  // back exactly, which tests the JSON escaping.
  std::string secret = "LUMORA_UPDATE_SECRET_KEY=" + key.secret_file.string();
  return run({"env", secret, "bash", release_tool().string(), "--build-dir", build.string(),
              "--out", feed.string(), "--base-url", origin, "--notes", "고침 \"quoted\""});
}

TEST(UpdaterRelease, TheToolsFeedServedByTheServiceInstalls) {
  ASSERT_FALSE(release_tool().empty()) << "tools/make-release.sh not found above the build";
  TempDir dir;
  auto key = generate_key(dir.path(), "release");
  auto other = generate_key(dir.path(), "other");
  fs::path build = fake_build(dir.path(), "9.8.7-rc.1", key.public_base64());
  fs::path feed = dir.path() / "feed";
  Service service(feed);

  // A key the build does not trust makes no release at all.
  auto refused = make_release(build, feed, service.origin(), other);
  // The tool must exit non-zero and say "does not belong" when the signing key does not match the
  // public key in the build settings.
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("does not belong"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(feed / "pc" / "latest.json"));

  // The same feed directory is reused, and the refused run must have left nothing in it.
  auto made = make_release(build, feed, service.origin(), key);
  ASSERT_EQ(made.status, 0) << made.output;
  json manifest = json::parse(read_text(feed / "pc" / "latest.json"));
  EXPECT_EQ(manifest["version"], "9.8.7-rc.1");
  EXPECT_EQ(manifest["notes"], "고침 \"quoted\"");
  EXPECT_TRUE(manifest["pub_date"].is_string());
  // The files sit in feed/pc, but the URL is built from --base-url plus /downloads/pc/ plus the
  // versioned file name. The service therefore serves the feed directory under /downloads.
  EXPECT_EQ(manifest["platforms"]["linux-x86_64"]["url"],
            service.origin() + "/downloads/pc/lumora-chat-9.8.7-rc.1-linux-x86_64");
  EXPECT_TRUE(other_files(feed / "pc", {"latest.json", "lumora-chat-9.8.7-rc.1-linux-x86_64",
                                        "lumora-chat-9.8.7-rc.1-linux-x86_64.minisig"})
                  .empty());

  fs::path program = dir.path() / "installed";
  write_text(program, "old program");
  // The client reports itself as running 0.3.18, which 9.8.7-rc.1 exceeds. Its target is a plain
  // file holding "old program", which the install must replace.
  UpdateClient client({{service.origin() + "/downloads/pc/latest.json"},
                       platform::parse_minisign_pubkey(key.public_base64()),
                       "0.3.18",
                       program});
  std::optional<UpdateOffer> offer;
  bool done = false;
  // check completes asynchronously. The callback sets done, which wait_for polls, and leaves the
  // offer behind for the download step.
  client.check([&](std::optional<UpdateOffer> o, UpdateClient::Error e) {
    EXPECT_FALSE(e) << *e;
    offer = std::move(o);
    done = true;
  });
  ASSERT_TRUE(wait_for([&] { return done; }));
  ASSERT_TRUE(offer);
  UpdateClient::Error error;
  done = false;
  // Progress reports are ignored. Only the completion callback matters, and it must bring no
  // error.
  client.download_and_install(
      *offer, [](const json&) {},
      [&](UpdateClient::Error e) {
        error = std::move(e);
        done = true;
      });
  ASSERT_TRUE(wait_for([&] { return done; }));
  ASSERT_FALSE(error) << *error;
  // The installed file now holds exactly the bytes the tool packaged, which are the copy of
  // /bin/true.
  EXPECT_EQ(read_bytes(program), read_bytes("/bin/true"));
}

}  // namespace
}  // namespace lumora
