// Shared pieces of the updater tests: real minisign keys and signatures made at test time, a
// loopback HTTP server for the manifest and the packages, and a main loop to wait on.
#pragma once
#include <libsoup/soup.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumora::updater_test {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> read_bytes(const fs::path& file);
void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes);
std::string read_text(const fs::path& file);
void write_text(const fs::path& file, const std::string& text);
// Deterministic, incompressible-looking bytes.
std::vector<std::uint8_t> sample_bytes(std::size_t size, unsigned seed);
std::string base64(const std::string& bytes);
// Names in `dir` other than `keep`.
std::vector<std::string> other_files(const fs::path& dir, const std::vector<std::string>& keep);

// Runs a program; its exit status (-1 when it could not start) and everything it printed.
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult run(const std::vector<std::string>& argv);

// A minisign key pair without a password, made by the minisign program in `dir`.
struct MinisignKeyPair {
  fs::path public_file;
  fs::path secret_file;
  // Base64 of the public-key file: the form the build configures.
  std::string public_base64() const;
};
MinisignKeyPair generate_key(const fs::path& dir, const std::string& name);

// The trusted comment a release of `version` carries, as the release tool signs it.
std::string release_comment(const std::string& version);

// Signs `file` with minisign (prehashed by default, the legacy form when asked); the signature
// file's text.
std::string sign(const MinisignKeyPair& key, const fs::path& file, bool legacy = false,
                 const std::string& trusted_comment = release_comment("0.4.0"));

// An HTTP server on loopback serving fixed answers by path (404 for anything else), from the
// thread's default main context.
class FeedServer {
 public:
  struct Answer {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  FeedServer();
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // Answers a path with code of its own (a body that lies or never ends).
  using Handler = std::function<void(SoupServerMessage*)>;

  std::string url(const std::string& path) const;
  void set(const std::string& path, Answer answer) {
    handlers_.erase(path);
    answers_[path] = std::move(answer);
  }
  void set(const std::string& path, Handler handler) { handlers_[path] = std::move(handler); }
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data);
  SoupServer* server_;
  int port_ = 0;
  std::map<std::string, Answer> answers_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
};

// Peak resident memory of this process since the last reset_peak_rss(), in bytes.
void reset_peak_rss();
std::size_t peak_rss();

// Iterates the default main context until `done` holds or 20 s have passed; false on timeout.
bool wait_for(const std::function<bool()>& done);

}  // namespace lumora::updater_test
