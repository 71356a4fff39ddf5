// Runs the real lumora-service on a free loopback port and talks to it over HTTP (libsoup).
#pragma once

#include <libsoup/soup.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::service::testing_support {

struct HttpResult {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  // Parsing without exceptions means a body that is not JSON gives a discarded value instead of
  // throwing.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class ServiceProcess {
 public:
  static constexpr const char* kAdminToken = "http-test-admin";

  // extra replaces the default "--memory --no-demo"; log_path receives the access log.
  explicit ServiceProcess(std::vector<std::string> extra = {"--memory", "--no-demo"},
                          const std::string& log_path = {}) {
    // The pipe carries the child's stdout back to the parent, whose first line must contain the
    // service's URL.
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The write end becomes the child's stdout, and both original descriptors are closed.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      // The access log goes to log_path, or to /dev/null when none is given. Exit code 126 marks a
      // log file that could not be opened.
      if (!freopen(log_path.empty() ? "/dev/null" : log_path.c_str(), "w", stderr)) _exit(126);
      setenv("LUMORA_ADMIN_TOKEN", kAdminToken, 1);
      // Another build of the service may be named to run the same rows against it.
      const char* other = std::getenv("LUMORA_SERVICE_BIN");
      // Port 0 lets the system pick a free port, which the service then reports in its first line.
      // The LUMORA_SERVICE_BIN macro is used when the variable is unset or empty.
      std::vector<std::string> args = {other && *other ? other : LUMORA_SERVICE_BIN, "--port", "0"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      // argv points into args' strings, which stay alive until execv replaces the process.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Only reached when execv fails; 127 marks a binary that could not be run.
      _exit(127);
    }
    // The parent closes its write end so that fgets sees end-of-file if the child exits without
    // printing.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[512] = {0};
    if (!fgets(line, sizeof line, in)) throw std::runtime_error("service did not start");
    fclose(in);
    const std::string text = line;
    const auto at = text.find("http://");
    if (at == std::string::npos) throw std::runtime_error("unexpected first line: " + text);
    base_ = text.substr(at);
    while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
    session_ = soup_session_new();
  }

  ~ServiceProcess() {
    g_object_unref(session_);
    // terminate sets pid_ to -1, so a process already reaped there is not signalled or waited for
    // again.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // Sends SIGTERM and answers the exit status (for the graceful shutdown test).
  int terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Answers the exit code for a normal exit, or -1 when the process died from a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& base() const { return base_; }
  pid_t pid() const { return pid_; }

  // Peak resident memory of the service so far, in MiB (-1 when it cannot be read).
  long peak_rss_mib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      // VmHWM is given in kB. For "VmHWM:   204800 kB", stol skips the spaces and stops at " kB",
      // and 204800 / 1024 = 200 MiB.
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    return -1;
  }

  HttpResult request(const std::string& method, const std::string& url_or_path,
                     const std::string& body = {},
                     const std::map<std::string, std::string>& headers = {},
                     const std::string& content_type = "application/json", bool chunked = false) {
    // A value starting with "http" is used as a full URL; anything else is taken as a path on the
    // service.
    const std::string url = url_or_path.rfind("http", 0) == 0 ? url_or_path : base_ + url_or_path;
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    if (!msg) throw std::runtime_error("bad url " + url);
    for (const auto& [k, v] : headers) {
      soup_message_headers_replace(soup_message_get_request_headers(msg), k.c_str(), v.c_str());
    }
    if (chunked) {
      // A stream of unknown length goes out with chunked transfer encoding.
      GBytes* bytes = g_bytes_new(body.data(), body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      // A length of -1 marks the body as of unknown length, so it is sent chunked.
      soup_message_set_request_body(msg, content_type.c_str(), stream, -1);
      g_object_unref(stream);
      g_bytes_unref(bytes);
    } else if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      GBytes* bytes = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(msg, content_type.c_str(), bytes);
      g_bytes_unref(bytes);
    }
    GError* err = nullptr;
    // Sends and waits for the whole reply. Transport failures throw below, while HTTP error
    // statuses come back in result.status.
    GBytes* reply = soup_session_send_and_read(session_, msg, nullptr, &err);
    HttpResult result;
    if (!reply) {
      const std::string why = err ? err->message : "request failed";
      if (err) g_error_free(err);
      g_object_unref(msg);
      throw std::runtime_error(why);
    }
    gsize len = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(reply, &len));
    result.body.assign(data ? data : "", len);
    result.status = static_cast<int>(soup_message_get_status(msg));
    SoupMessageHeadersIter it;
    const char *name = nullptr, *value = nullptr;
    soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
    while (soup_message_headers_iter_next(&it, &name, &value)) result.headers[name] = value;
    g_bytes_unref(reply);
    g_object_unref(msg);
    return result;
  }

  HttpResult admin(const std::string& method, const std::string& path,
                   const nlohmann::json& body = nullptr) {
    // A null body sends no body at all. Admin calls carry the same token that was set in the
    // child's environment.
    return request(method, "/admin" + path, body.is_null() ? "" : body.dump(),
                   {{"X-Admin-Token", kAdminToken}});
  }

  HttpResult api(const std::string& token, const std::string& method, const std::string& path,
                 const nlohmann::json& body = nullptr) {
    std::map<std::string, std::string> headers = {{"X-Kestrel-Client", "desktop"},
                                                  {"X-Kestrel-Client-Version", "0.3.18"}};
    // An empty token sends no Authorization header, which lets tests call unauthenticated
    // endpoints.
    if (!token.empty()) headers["Authorization"] = "Bearer " + token;
    return request(method, "/api" + path, body.is_null() ? "" : body.dump(), headers);
  }

  struct SignedIn {
    std::string user_id, token;
  };
  // Signs in in two steps: an admin call issues a ticket for the nickname, and the ticket is
  // exchanged at the desktop endpoint for a token. Returns the user id and that token.
  SignedIn sign_in(const std::string& nickname) {
    const auto t = admin("POST", "/tickets", {{"nickname", nickname}}).json();
    const auto ex = api("", "POST", "/auth/desktop/exchange", {{"ticket", t["ticket"]}}).json();
    return {t["user_id"], ex["desktop_jwt"]};
  }

 private:
  pid_t pid_ = -1;
  std::string base_;
  SoupSession* session_ = nullptr;
};

}  // namespace lumora::service::testing_support
