/*
 * Implements the shared helpers: temporary directories, file I/O, a deterministic byte generator,
 * a subprocess runner that the minisign helpers use, a loopback HTTP server, and memory and
 * main-loop helpers. FeedServer answers each path from a custom Handler or a fixed Answer, checked
 * in that order, and falls back to 404. The server is attached to the thread's default main
 * context, so requests are served only while something iterates that context, as wait_for does.
 */
#include "updater_fixtures.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace lumora::updater_test {

TempDir::TempDir() {
  std::string pattern = std::string(g_get_tmp_dir()) + "/lumora-updater-XXXXXX";
  // g_mkdtemp fills in the XXXXXX inside the buffer, so pattern then holds the created path.
  if (!g_mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  fs::remove_all(path_, ec);
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  // trunc ensures a shorter write leaves no old tail behind.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::uint8_t> sample_bytes(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> out(size);
  // Xorshift over 32-bit state mixed with the seed. Each byte is the low 8 bits of the state after
  // three shift-xor steps, so the same seed always gives the same bytes.
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

std::string base64(const std::string& bytes) {
  // g_base64_encode returns an allocation that must be freed with g_free once copied.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

std::vector<std::string> other_files(const fs::path& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  // Lists direct entries only, directories included.
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
  }
  return out;
}

RunResult run(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  // raw points into argv's strings, so argv must outlive the spawn; the trailing nullptr ends the
  // list.
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  char* out = nullptr;
  char* err = nullptr;
  int status = 0;
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH finds minisign on PATH. Output is stdout followed by stderr.
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                    &status, &error)) {
    RunResult failed{-1, error->message};
    g_error_free(error);
    return failed;
  }
  // The status is -1 when the child did not exit normally, for example when killed by a signal.
  RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   std::string(out ? out : "") + (err ? err : "")};
  g_free(out);
  g_free(err);
  return result;
}

std::string MinisignKeyPair::public_base64() const {
  return base64(read_text(public_file));
}

MinisignKeyPair generate_key(const fs::path& dir, const std::string& name) {
  MinisignKeyPair key{dir / (name + ".pub"), dir / (name + ".key")};
  auto result =
      run({"minisign", "-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
  if (result.status != 0) throw std::runtime_error("minisign -G failed: " + result.output);
  return key;
}

std::string release_comment(const std::string& version) {
  return "lumora-chat " + version + " linux-x86_64";
}

std::string sign(const MinisignKeyPair& key, const fs::path& file, bool legacy,
                 const std::string& trusted_comment) {
  fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S",           "-s", key.secret_file.string(),
                                "-m",       file.string(),  "-x", signature.string(),
                                "-t",       trusted_comment};
  // Puts -l right after -S to ask for the legacy, non-prehashed signature.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  auto result = run(argv);
  if (result.status != 0) throw std::runtime_error("minisign -S failed: " + result.output);
  // The signature is written beside the file as .minisig and returned as text.
  return read_text(signature);
}

FeedServer::FeedServer() : server_(soup_server_new(nullptr, nullptr)) {
  soup_server_add_handler(server_, nullptr, &FeedServer::handle, this, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot listen on loopback: " + message);
  }
  GSList* uris = soup_server_get_uris(server_);
  // The port is read from the first listening URI.
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

FeedServer::~FeedServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string FeedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FeedServer::handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer data) {
  auto* self = static_cast<FeedServer*>(data);
  // Every request path is recorded before dispatch; requests() exposes them in order.
  self->requests_.push_back(path);
  // A Handler shadows an Answer for the same path: set(Handler) leaves the Answer in place, while
  // set(Answer) erases the Handler.
  if (auto handler = self->handlers_.find(path); handler != self->handlers_.end()) {
    handler->second(msg);
    return;
  }
  auto it = self->answers_.find(path);
  if (it == self->answers_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  const Answer& answer = it->second;
  soup_server_message_set_status(msg, answer.status, nullptr);
  // A 204 gets no body, as that status allows none. SOUP_MEMORY_COPY lets the Answer change
  // afterwards.
  if (answer.status != 204) {
    soup_server_message_set_response(msg, answer.content_type.c_str(), SOUP_MEMORY_COPY,
                                     answer.body.data(), answer.body.size());
  }
}

void reset_peak_rss() {
  // Writing 5 to clear_refs resets the process's VmHWM peak.
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is reported in kB, so it is converted to bytes; the function returns 0 if the line is
    // missing.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

bool wait_for(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Runs one non-blocking iteration, then sleeps 1 ms only if still not done, so a finished wait
    // returns without delay.
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

}  // namespace lumora::updater_test
