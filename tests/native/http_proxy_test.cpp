/*
 * Drives HttpProxy's fetch commands end to end against two real libsoup servers on loopback, with
 * only server_ inside the proxy's scope. Each call builds a Reply that fills a shared Answer, and
 * the test iterates the default main context, which runs both servers and the proxy, until that
 * Answer is done. A request goes through fetch, which returns a rid, then fetch_send, which
 * returns the status, the headers and a body rid, then repeated body reads. Resource table sizes
 * and counts from /proc's TCP tables show that requests, bodies and connections are given back.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/resource_table.hpp"
#include "config/product.hpp"
#include "plugins/http_proxy.hpp"

namespace lumora {
namespace {

using nlohmann::json;

// Header pairs as the page sends them (a brace list of pairs would become a JSON object).
json pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  // Each pair becomes a two-element array, so the list keeps its order and can repeat a header
  // name.
  json out = json::array();
  for (const auto& [name, value] : list) out.push_back(json::array({name, value}));
  return out;
}

// A real HTTP server on loopback, served from the test's own main context; it records every
// request that reaches it.
class LoopbackServer {
 public:
  LoopbackServer() : server_(soup_server_new(nullptr, nullptr)) {
    // A null path registers the handler for every path, and handle dispatches on the path itself.
    soup_server_add_handler(server_, nullptr, &LoopbackServer::handle, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the kernel choose a free port, which is then read back from the listening URI.
    // If listening fails, port_ stays 0 and the test is marked failed.
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackServer() {
    // Stream timers that are still pending are destroyed first, so their callbacks cannot run
    // against a server that is going away.
    for (GSource* timer : timers_) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::vector<std::string>& seen() const { return seen_; }
  // Where "/redirect-out" sends the client.
  std::string redirect_target;
  // Headers "/echo" saw last.
  std::string last_authorization = "(none)";

  static std::string big_body() {
    // The size is 3 MiB plus 17 bytes, so the body cannot end on a round boundary. Byte i is (i *
    // 7919) mod 251; for example byte 2 is 15838 mod 251 = 25. Byte 0 is a NUL, and the varied
    // pattern exposes lost or reordered chunks.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) % 251);
    return body;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<LoopbackServer*>(data);
    // Every request is recorded before dispatch, so a test can show that a refused fetch never
    // reached the server.
    self->seen_.push_back(path);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    std::string p = path;
    if (p == "/hello") {
      soup_message_headers_append(out, "X-Test", "yes");
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "hello world", 11);
    } else if (p == "/echo") {
      SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
      const char* custom = soup_message_headers_get_one(in, "X-Custom");
      const char* type = soup_message_headers_get_one(in, "Content-Type");
      const char* auth = soup_message_headers_get_one(in, "Authorization");
      // Kept for the redirect test, which checks that Authorization did not follow the request to
      // another origin.
      self->last_authorization = auth ? auth : "(none)";
      SoupMessageBody* body = soup_server_message_get_request_body(msg);
      GBytes* bytes = soup_message_body_flatten(body);
      gsize size = 0;
      const char* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      // The reply is method|X-Custom|Content-Type|body, with missing headers left empty. The body
      // is copied with its size, so NUL and 0xff bytes survive.
      std::string text = std::string(soup_server_message_get_method(msg)) + "|" +
                         (custom ? custom : "") + "|" + (type ? type : "") + "|" +
                         std::string(raw ? raw : "", size);
      g_bytes_unref(bytes);
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text.data(),
                                       text.size());
    } else if (p == "/unread") {
      // Large enough that the server cannot have written it all, and no keep-alive: the
      // connection lives exactly as long as the client holds the body open.
      std::string body(1024 * 1024, 'u');
      soup_message_headers_append(out, "Connection", "close");
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(),
                                       body.size());
    } else if (p == "/empty") {
      soup_server_message_set_status(msg, 204, nullptr);
    } else if (p == "/big") {
      std::string body = big_body();
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                       body.data(), body.size());
    } else if (p == "/stream") {
      self->stream(msg);
    } else if (p == "/hang") {
      // The request is paused and never unpaused, so it hangs until the client gives up.
      soup_server_message_pause(msg);  // never answered
    } else if (p == "/redirect-in") {
      soup_server_message_set_redirect(msg, 302, "/hello");
    } else if (p == "/see-other") {
      // A 303 makes the client repeat the request as a GET without its body, which /echo reports
      // as "GET|||".
      soup_server_message_set_redirect(msg, 303, "/echo");
    } else if (p == "/redirect-out") {
      // Each fixture sets this to the other server's /hello.
      soup_server_message_set_redirect(msg, 307, self->redirect_target.c_str());
    } else {
      soup_server_message_set_status(msg, 404, nullptr);
    }
  }

  // Three parts, 100 ms apart, chunked: the client must see the first before the last exists.
  void stream(SoupServerMessage* msg) {
    soup_server_message_set_status(msg, 200, nullptr);
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg),
                                      SOUP_ENCODING_CHUNKED);
    struct Step {
      LoopbackServer* server;
      SoupServerMessage* msg;
      int part = 0;
    };
    // Step belongs to the timer source. The destroy notify given below drops the message reference
    // taken here and deletes the Step.
    auto* step = new Step{this, msg};
    g_object_ref(msg);
    auto tick = [](gpointer data) -> gboolean {
      auto* s = static_cast<Step*>(data);
      SoupMessageBody* body = soup_server_message_get_response_body(s->msg);
      std::string part = "part" + std::to_string(++s->part);
      soup_message_body_append(body, SOUP_MEMORY_COPY, part.data(), part.size());
      // The third part also completes the body, which ends the chunked response.
      if (s->part == 3) soup_message_body_complete(body);
      // Unpausing lets libsoup write what was just appended. For parts 1 and 2, pausing again
      // holds the message open until the next tick 100 ms later.
      soup_server_message_unpause(s->msg);
      if (s->part < 3) {
        soup_server_message_pause(s->msg);
        return G_SOURCE_CONTINUE;
      }
      return G_SOURCE_REMOVE;
    };
    // Pausing before the handler returns stops libsoup from finishing the response with an empty
    // body.
    soup_server_message_pause(msg);
    GSource* timer = g_timeout_source_new(100);
    g_source_set_callback(timer, tick, step, [](gpointer data) {
      auto* s = static_cast<Step*>(data);
      g_object_unref(s->msg);
      delete s;
    });
    g_source_attach(timer, nullptr);
    // Kept so the destructor can remove any timer still running when the test ends.
    timers_.push_back(timer);
  }

  SoupServer* server_;
  int port_ = 0;
  std::vector<std::string> seen_;
  std::vector<GSource*> timers_;
};

// The test's own open TCP connections to a port on loopback, as the kernel sees them
// (established, or closed by the server but not yet by us).
int client_connections(int port) {
  int count = 0;
  // In each table line, the local and remote addresses are hex IP:port followed by a hex state,
  // and the first line is a header. A client socket has the server's port as its remote end. For
  // example, port 8080 appears as :1F90, and strtol with base 16 gives back 8080.
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    gchar* text = nullptr;
    if (!g_file_get_contents(table, &text, nullptr, nullptr)) continue;
    gchar** lines = g_strsplit(text, "\n", -1);
    for (gchar** line = lines + 1; line && *line; ++line) {
      char local[64] = {}, remote[64] = {}, state[8] = {};
      if (std::sscanf(*line, " %*d: %63s %63s %7s", local, remote, state) != 3) continue;
      const char* colon = std::strrchr(remote, ':');
      if (!colon || std::strtol(colon + 1, nullptr, 16) != port) continue;
      // State 01 is established, and 08 is close-wait, meaning the server has closed its side but
      // this process has not.
      if (std::string(state) == "01" || std::string(state) == "08") ++count;
    }
    g_strfreev(lines);
    g_free(text);
  }
  return count;
}

struct Answer {
  bool done = false;
  bool ok = false;
  std::string payload;

  json value() const { return json::parse(payload); }
  // The raw bytes of a body read.
  std::string bytes() const {
    // A body read answers a JSON object with a single base64 field. Decoding it gives the data
    // followed by one flag byte.
    std::string b64 = value().at("__lumoraBytes").get<std::string>();
    gsize size = 0;
    guchar* raw = g_base64_decode(b64.c_str(), &size);
    std::string out(reinterpret_cast<char*>(raw), size);
    g_free(raw);
    return out;
  }
};

using Method = void (HttpProxy::*)(const bridge::Invocation&, bridge::Reply&);

class HttpProxyTest : public ::testing::Test {
 protected:
  // server_ and other_ are declared before proxy_, so both servers exist and have ports before the
  // scope is built. Only server_'s origin is allowed.
  HttpProxyTest()
      : proxy_(std::make_unique<HttpProxy>(bridge::Scope::from_patterns({server_.origin() + "/*"}),
                                           table_)) {
    // Each server's /redirect-out points at the other server's /hello, so following either
    // redirect leaves its own origin.
    other_.redirect_target = server_.origin() + "/hello";
    server_.redirect_target = other_.origin() + "/hello";
  }

  // Starts a call; its answer arrives once the main context runs.
  std::shared_ptr<Answer> start(Method method, const std::string& command, json args) {
    auto answer = std::make_shared<Answer>();
    // The reply may arrive during this call or later on the main context. The shared_ptr keeps the
    // Answer alive in either case.
    bridge::Reply reply([answer](bool ok, std::string payload) {
      answer->done = true;
      answer->ok = ok;
      answer->payload = std::move(payload);
    });
    ((*proxy_).*method)(bridge::Invocation{"plugin:http|" + command, std::move(args), "main"},
                        reply);
    return answer;
  }

  static void wait(const Answer& answer, int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!answer.done && std::chrono::steady_clock::now() < deadline) {
      // Each round does a non-blocking iteration and a 0.5 ms sleep. If the deadline passes first,
      // done stays false for the caller to report.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(500);
    }
  }

  // Runs the main context for a fixed time whatever arrives, so that timers, redirects and socket
  // closes get a chance to happen.
  static void spin(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(500);
    }
  }

  Answer call(Method method, const std::string& command, json args) {
    auto answer = start(method, command, std::move(args));
    wait(*answer);
    EXPECT_TRUE(answer->done) << command << " never answered";
    return *answer;
  }

  json config(const std::string& url, const std::string& method = "GET") {
    return {{"clientConfig",
             {{"method", method}, {"url", url}, {"headers", json::array()}, {"data", nullptr}}}};
  }

  // fetch + fetch_send; returns the send answer.
  Answer fetch_and_send(json cfg) {
    Answer fetched = call(&HttpProxy::fetch, "fetch", std::move(cfg));
    EXPECT_TRUE(fetched.ok) << fetched.payload;
    if (!fetched.ok) return fetched;
    // The fetch answer is the bare rid, which is passed on unchanged.
    return call(&HttpProxy::fetch_send, "fetch_send", {{"rid", fetched.value()}});
  }

  // Reads a body to its end; returns the data chunks (flag bytes checked and stripped).
  std::vector<std::string> read_all(json rid) {
    std::vector<std::string> chunks;
    // Capped at 1000 reads so that a body which never ends fails the test instead of hanging it.
    for (int i = 0; i < 1000; ++i) {
      Answer read = call(&HttpProxy::fetch_read_body, "fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(read.ok) << read.payload;
      if (!read.ok) break;
      std::string bytes = read.bytes();
      EXPECT_FALSE(bytes.empty());
      if (bytes.empty()) break;
      // Flag byte 1 marks the end and must arrive alone. Flag byte 0 follows each data chunk of at
      // most kChunkSize bytes.
      if (bytes.back() == 1) {
        EXPECT_EQ(bytes.size(), 1u) << "the end carries no data";
        break;
      }
      EXPECT_EQ(bytes.back(), 0);
      EXPECT_LE(bytes.size(), HttpProxy::kChunkSize + 1);
      chunks.push_back(bytes.substr(0, bytes.size() - 1));
    }
    return chunks;
  }

  static std::string joined(const std::vector<std::string>& chunks) {
    std::string out;
    for (const auto& c : chunks) out += c;
    return out;
  }

  // Members are destroyed in reverse order, so proxy_ goes first, before the table and servers it
  // uses.
  LoopbackServer server_;
  LoopbackServer other_;
  bridge::ResourceTable table_;
  std::unique_ptr<HttpProxy> proxy_;
};

TEST_F(HttpProxyTest, AllowedOriginAnswersWithStatusHeadersAndBody) {
  Answer sent = fetch_and_send(config(server_.origin() + "/hello"));
  ASSERT_TRUE(sent.ok) << sent.payload;
  json response = sent.value();
  EXPECT_EQ(response["status"], 200);
  EXPECT_EQ(response["statusText"], "OK");
  EXPECT_EQ(response["url"], server_.origin() + "/hello");
  // Headers come back as [name, value] arrays, so the check looks for this exact pair.
  EXPECT_NE(std::find(response["headers"].begin(), response["headers"].end(),
                      json::array({"X-Test", "yes"})),
            response["headers"].end());
  EXPECT_EQ(joined(read_all(response["rid"])), "hello world");
  // Reading to the end releases both the request entry and the body entry.
  EXPECT_EQ(table_.size(), 0u) << "request and body are released once done";
  EXPECT_EQ(server_.seen(), std::vector<std::string>{"/hello"});
}

TEST_F(HttpProxyTest, MethodHeadersAndBodyReachTheServerButNotAFramingHeader) {
  json cfg = config(server_.origin() + "/echo", "PUT");
  cfg["clientConfig"]["headers"] =
      pairs({{"X-Custom", "v1"}, {"Content-Type", "text/plain"}, {"Content-Length", "999"}});
  // 104 and 105 are 'h' and 'i', followed by 0 and 255. The expected 22 bytes are
  // "PUT|v1|text/plain|" (18) plus these 4.
  cfg["clientConfig"]["data"] = {104, 105, 0, 255};
  Answer sent = fetch_and_send(cfg);
  ASSERT_TRUE(sent.ok) << sent.payload;
  EXPECT_EQ(joined(read_all(sent.value()["rid"])), std::string("PUT|v1|text/plain|hi\0\xff", 22));
}

TEST_F(HttpProxyTest, UrlsOutsideTheScopeAreRefusedBeforeAnyTraffic) {
  const std::string port = std::to_string(server_.port());
  const std::string other = std::to_string(other_.port());
  const std::string refused[] = {
      "http://localhost:" + port + "/hello",                          // other host, same server
      "http://127.0.0.1:" + other + "/hello",                         // other port
      "http://127.0.0.1:" + port + "@127.0.0.1:" + other + "/hello",  // user-info trick
      "http://user@127.0.0.1:" + port + "/hello",
      "http://127.0.0.1:" + other + "\\@127.0.0.1:" + port + "/hello",
      "http://127.0.0.1." + port + ".example:" + port + "/hello",  // look-alike host
      "http://127.0.0.10:" + port + "/hello",
      "https://127.0.0.1:" + port + "/hello",  // other scheme
      "http://127.0.0.1:" + port + "/hel lo",
      "file:///etc/passwd",
      "not a url",
  };
  for (const auto& url : refused) {
    Answer fetched = call(&HttpProxy::fetch, "fetch", config(url));
    EXPECT_FALSE(fetched.ok) << url;
    // The error text mentions the scope, which tells a refusal apart from a network failure.
    EXPECT_NE(fetched.payload.find("scope"), std::string::npos) << fetched.payload;
  }
  // A short spin gives any stray request time to reach a server before the logs are checked.
  spin(100);
  EXPECT_TRUE(server_.seen().empty());
  EXPECT_TRUE(other_.seen().empty());
  EXPECT_EQ(table_.size(), 0u);
}

TEST_F(HttpProxyTest, BodyStreamsChunkByChunkAsTheServerWritesIt) {
  Answer sent = fetch_and_send(config(server_.origin() + "/stream"));
  ASSERT_TRUE(sent.ok) << sent.payload;
  auto chunks = read_all(sent.value()["rid"]);
  // Getting at least two chunks, with part1 alone as the first, shows the body was handed over
  // before the server's next 100 ms tick and was not buffered whole.
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks.front(), "part1") << "the first part comes before the server wrote the rest";
  EXPECT_EQ(joined(chunks), "part1part2part3");
}

TEST_F(HttpProxyTest, LargeBodyArrivesIntactInBoundedChunks) {
  Answer sent = fetch_and_send(config(server_.origin() + "/big"));
  ASSERT_TRUE(sent.ok) << sent.payload;
  auto chunks = read_all(sent.value()["rid"]);
  EXPECT_GT(chunks.size(), 1u);
  // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure does not print megabytes of body.
  EXPECT_TRUE(joined(chunks) == LoopbackServer::big_body());
}

TEST_F(HttpProxyTest, NoContentEndsAtTheFirstRead) {
  Answer sent = fetch_and_send(config(server_.origin() + "/empty"));
  ASSERT_TRUE(sent.ok) << sent.payload;
  EXPECT_EQ(sent.value()["status"], 204);
  // A 204 has no body, so the first read returns the end flag on its own.
  EXPECT_TRUE(read_all(sent.value()["rid"]).empty());
}

TEST_F(HttpProxyTest, SendNeverBlocksAndCancelEndsAHangingRequest) {
  Answer fetched = call(&HttpProxy::fetch, "fetch", config(server_.origin() + "/hang"));
  ASSERT_TRUE(fetched.ok);
  // start does not wait, so done being false right afterwards shows fetch_send answers
  // asynchronously.
  auto sending = start(&HttpProxy::fetch_send, "fetch_send", {{"rid", fetched.value()}});
  EXPECT_FALSE(sending->done) << "the call returned before the network answered";
  spin(200);
  EXPECT_FALSE(sending->done);
  EXPECT_EQ(server_.seen(), std::vector<std::string>{"/hang"});

  auto started = std::chrono::steady_clock::now();
  Answer cancel = call(&HttpProxy::fetch_cancel, "fetch_cancel", {{"rid", fetched.value()}});
  EXPECT_TRUE(cancel.ok);
  wait(*sending, 2000);
  ASSERT_TRUE(sending->done);
  EXPECT_FALSE(sending->ok);
  // The pending send must fail with exactly this text, and well within one second of the cancel.
  EXPECT_EQ(sending->payload, "Request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(table_.size(), 0u);
  // Cancelling again, after the request is gone, is harmless.
  EXPECT_TRUE(call(&HttpProxy::fetch_cancel, "fetch_cancel", {{"rid", fetched.value()}}).ok);
}

TEST_F(HttpProxyTest, CancellingOrClosingABodyStopsItsReads) {
  // Two ways to let a body go: the fetch_cancel_body command, or closing the rid in the resource
  // table directly.
  for (bool through_resources : {false, true}) {
    Answer sent = fetch_and_send(config(server_.origin() + "/stream"));
    ASSERT_TRUE(sent.ok) << sent.payload;
    json rid = sent.value()["rid"];
    Answer first = call(&HttpProxy::fetch_read_body, "fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(first.ok);
    // A read under way when the body goes is answered, not dropped.
    auto pending = start(&HttpProxy::fetch_read_body, "fetch_read_body", {{"rid", rid}});
    if (through_resources) {
      EXPECT_TRUE(table_.close(rid.get<std::uint32_t>()));
    } else {
      EXPECT_TRUE(call(&HttpProxy::fetch_cancel_body, "fetch_cancel_body", {{"rid", rid}}).ok);
    }
    wait(*pending, 2000);
    ASSERT_TRUE(pending->done);
    EXPECT_FALSE(pending->ok);
    Answer after = call(&HttpProxy::fetch_read_body, "fetch_read_body", {{"rid", rid}});
    EXPECT_FALSE(after.ok);
    // The rid is gone, so later reads fail as an invalid resource instead of hanging.
    EXPECT_NE(after.payload.find("invalid"), std::string::npos) << after.payload;
    EXPECT_EQ(table_.size(), 0u);
  }
}

TEST_F(HttpProxyTest, RedirectsAreFollowedOnlyWithinTheScope) {
  // A redirect within the same origin is followed, and the URL reported is the final one.
  Answer inside = fetch_and_send(config(server_.origin() + "/redirect-in"));
  ASSERT_TRUE(inside.ok) << inside.payload;
  EXPECT_EQ(inside.value()["status"], 200);
  EXPECT_EQ(inside.value()["url"], server_.origin() + "/hello");
  EXPECT_EQ(joined(read_all(inside.value()["rid"])), "hello world");

  // A redirect to the other server is refused with a scope error before that server sees any
  // request.
  Answer outside = fetch_and_send(config(server_.origin() + "/redirect-out"));
  EXPECT_FALSE(outside.ok);
  EXPECT_NE(outside.payload.find("scope"), std::string::npos) << outside.payload;
  EXPECT_TRUE(other_.seen().empty());
  EXPECT_EQ(table_.size(), 0u);

  json post = config(server_.origin() + "/see-other", "POST");
  post["clientConfig"]["data"] = json::array({120});
  post["clientConfig"]["headers"] = pairs({{"Content-Type", "text/plain"}});
  Answer see_other = fetch_and_send(post);
  ASSERT_TRUE(see_other.ok) << see_other.payload;
  EXPECT_EQ(joined(read_all(see_other.value()["rid"])), "GET|||");
}

TEST_F(HttpProxyTest, CredentialsStayWithTheirOriginAcrossARedirect) {
  // Both servers are in scope here, so the cross-origin redirect is followed.
  proxy_ = std::make_unique<HttpProxy>(
      bridge::Scope::from_patterns({server_.origin() + "/*", other_.origin() + "/*"}), table_);
  server_.redirect_target = other_.origin() + "/echo";
  json cfg = config(server_.origin() + "/redirect-out");
  cfg["clientConfig"]["headers"] =
      pairs({{"Authorization", "Bearer secret"}, {"X-Custom", "kept"}});
  Answer sent = fetch_and_send(cfg);
  ASSERT_TRUE(sent.ok) << sent.payload;
  // X-Custom reaches the other origin, but Authorization does not.
  EXPECT_EQ(joined(read_all(sent.value()["rid"])), "GET|kept||");
  EXPECT_EQ(other_.last_authorization, "(none)");
}

TEST_F(HttpProxyTest, MalformedConfigIsAnArgumentError) {
  // Six bad configs: no clientConfig, no url, a byte value of 256, a header value containing CR
  // LF, headers given as an object rather than pairs, and a method with a space in it.
  const json bad[] = {
      json::object(),
      {{"clientConfig", {{"method", "GET"}}}},
      {{"clientConfig", {{"url", server_.origin() + "/"}, {"data", {1, 256}}}}},
      {{"clientConfig",
        {{"url", server_.origin() + "/"}, {"headers", pairs({{"X-A", "a\r\nB: b"}})}}}},
      {{"clientConfig", {{"url", server_.origin() + "/"}, {"headers", {{"X-A", "object"}}}}}},
      {{"clientConfig", {{"url", server_.origin() + "/"}, {"method", "GET /x"}}}},
  };
  for (const auto& args : bad) {
    // ArgumentError escapes the method call itself instead of arriving through the reply, so start
    // is used rather than call.
    EXPECT_THROW(start(&HttpProxy::fetch, "fetch", args), bridge::ArgumentError) << args.dump();
  }
  // An unknown rid is answered through the reply with an error, not thrown.
  Answer unknown = call(&HttpProxy::fetch_send, "fetch_send", {{"rid", 4242}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_TRUE(server_.seen().empty());
}

// Six answers left unread hold all six connections the session allows per host; however they
// are let go, the connections and the resource table return to where they were, and the next
// request is answered at once instead of waiting for a connection forever.
TEST_F(HttpProxyTest, UnreadBodiesGiveBackTheirConnectionsHoweverTheyAreLetGo) {
  enum class Way { CancelBody, CloseResource, PageGone, LeftUnread };
  const std::pair<Way, const char*> ways[] = {{Way::CancelBody, "fetch_cancel_body"},
                                              {Way::CloseResource, "resources close"},
                                              {Way::PageGone, "the page went away"},
                                              {Way::LeftUnread, "left unread"}};
  // Connections that already exist before any request count as the baseline.
  const int baseline = client_connections(server_.port());
  for (const auto& [way, name] : ways) {
    SCOPED_TRACE(name);
    if (way == Way::LeftUnread) {
      // Only this round uses a proxy whose wait for unread bodies is 1000 ms. Replacing proxy_
      // destroys the previous proxy, while the fixture's table stays.
      proxy_ = std::make_unique<HttpProxy>(bridge::Scope::from_patterns({server_.origin() + "/*"}),
                                           table_, std::chrono::milliseconds(1000));
    }
    std::vector<std::uint32_t> bodies;
    for (int i = 0; i < 6; ++i) {
      Answer sent = fetch_and_send(config(server_.origin() + "/unread"));
      ASSERT_TRUE(sent.ok) << sent.payload;
      bodies.push_back(sent.value()["rid"].get<std::uint32_t>());
    }
    // Each /unread answer holds its own connection, because the server cannot finish writing 1 MiB
    // that nobody reads.
    EXPECT_EQ(client_connections(server_.port()), baseline + 6);
    EXPECT_EQ(table_.size(), 6u);

    for (auto rid : bodies) {
      if (way == Way::CancelBody) {
        EXPECT_TRUE(call(&HttpProxy::fetch_cancel_body, "fetch_cancel_body", {{"rid", rid}}).ok);
      } else if (way == Way::CloseResource) {
        EXPECT_TRUE(table_.close(rid));
      }
    }
    // close_all stands for the page going away, releasing every resource at once.
    if (way == Way::PageGone) table_.close_all();

    // Release happens asynchronously, so the test polls for up to five seconds until the table and
    // the connection count are both back. That also covers the 1000 ms wait in the LeftUnread
    // round.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((table_.size() != 0 || client_connections(server_.port()) != baseline) &&
           std::chrono::steady_clock::now() < deadline) {
      spin(20);
    }
    EXPECT_EQ(table_.size(), 0u);
    EXPECT_EQ(client_connections(server_.port()), baseline);

    auto next = start(&HttpProxy::fetch, "fetch", config(server_.origin() + "/hello"));
    wait(*next);
    ASSERT_TRUE(next->ok);
    auto answered = start(&HttpProxy::fetch_send, "fetch_send", {{"rid", next->value()}});
    wait(*answered, 2000);
    // If any of the six per-host connections were still held, this send would wait for one. It
    // must finish within 2 s.
    ASSERT_TRUE(answered->done) << "the next request still waits for a connection";
    EXPECT_EQ(joined(read_all(answered->value()["rid"])), "hello world");
  }
}

// The wait is for bodies nobody reads: a slow body that the page keeps reading is not cut off,
// however long the server pauses between its parts.
TEST_F(HttpProxyTest, ABodyBeingReadIsNotLetGoWhileTheServerIsSlow) {
  // The 30 ms wait is far shorter than the 100 ms gaps between stream parts. The body is still
  // expected whole, so the wait must not cut off a body while a read is pending.
  proxy_ = std::make_unique<HttpProxy>(bridge::Scope::from_patterns({server_.origin() + "/*"}),
                                       table_, std::chrono::milliseconds(30));
  Answer sent = fetch_and_send(config(server_.origin() + "/stream"));
  ASSERT_TRUE(sent.ok) << sent.payload;
  EXPECT_EQ(joined(read_all(sent.value()["rid"])), "part1part2part3");
  EXPECT_EQ(table_.size(), 0u);
}

// One asynchronous read of a stream handed out for a body URL, as the web view's loader does it.
struct StreamRead {
  bool done = false;
  gssize n = 0;
  std::string error;
};

StreamRead read_once(GInputStream* stream, char* buffer, std::size_t size) {
  StreamRead out;
  g_input_stream_read_async(
      stream, buffer, size, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<StreamRead*>(data);
        GError* error = nullptr;
        r->n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        if (error) {
          r->error = error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &out);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!out.done && std::chrono::steady_clock::now() < deadline) {
    // TRUE blocks until some source is ready, so unlike wait this loop needs no sleep.
    g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_TRUE(out.done) << "the read never completed";
  return out;
}

class HttpBodyUrlTest : public HttpProxyTest {
 protected:
  struct Sent {
    std::uint32_t rid = 0;
    std::string path;  // the body URL's path on the internal origin
  };

  // The send answer carries a bodyUrl on the app's internal origin. Only its path is kept, since
  // open_body takes a path.
  Sent send(const std::string& path) {
    Answer sent = fetch_and_send(config(server_.origin() + path));
    EXPECT_TRUE(sent.ok) << sent.payload;
    Sent out;
    if (!sent.ok) return out;
    out.rid = sent.value()["rid"].get<std::uint32_t>();
    std::string url = sent.value()["bodyUrl"].get<std::string>();
    std::string origin(config::kAppOrigin);
    EXPECT_TRUE(url.starts_with(origin)) << url;
    out.path = url.substr(origin.size());
    return out;
  }

  GObjectPtr<GInputStream> open(const std::string& path, const std::string& window = "main") {
    // The predicate tells open_body whether the requesting page's label matches this window. By
    // default only "main" matches.
    return proxy_->open_body(path, [&](std::string_view label) { return label == window; });
  }

  void expect_back_to_baseline(int baseline) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((table_.size() != 0 || client_connections(server_.port()) != baseline) &&
           std::chrono::steady_clock::now() < deadline) {
      spin(20);
    }
    EXPECT_EQ(table_.size(), 0u);
    EXPECT_EQ(client_connections(server_.port()), baseline);
  }
};

// The body URL names one body of one window's page, by its id and its secret: any other id,
// secret or window is refused and leaves the body alone; the right one gets it exactly once, and
// its bridge reads stop, since one body cannot go two ways.
TEST_F(HttpBodyUrlTest, OpensOnlyForItsOwnIdSecretAndWindowAndOnlyOnce) {
  Sent sent = send("/big");
  ASSERT_FALSE(sent.path.empty());
  std::string prefix(HttpProxy::kBodyPath);
  // A body path is the body prefix, the rid, a slash, and a secret token of at least 32
  // characters.
  ASSERT_TRUE(sent.path.starts_with(prefix + std::to_string(sent.rid) + "/")) << sent.path;
  std::string token = sent.path.substr(sent.path.rfind('/') + 1);
  EXPECT_GE(token.size(), 32u);

  Sent other = send("/hello");
  std::string other_token = other.path.substr(other.path.rfind('/') + 1);
  // Each entry must be refused. 99999999999 is larger than 4294967295, the largest 32-bit rid, and
  // the last entry is the correct path asked for by another window.
  const std::pair<std::string, std::string> refused[] = {
      {prefix + std::to_string(sent.rid) + "/" + other_token, "main"},  // another body's secret
      {prefix + std::to_string(other.rid) + "/" + token, "main"},       // another body's id
      {prefix + std::to_string(sent.rid) + "/" + token.substr(1), "main"},
      {prefix + std::to_string(sent.rid) + "/", "main"},
      {prefix + std::to_string(sent.rid) + "/" + token + "/", "main"},
      {prefix + "+" + std::to_string(sent.rid) + "/" + token, "main"},
      {prefix + "99999999999/" + token, "main"},
      {"/assets" + sent.path, "main"},
      {sent.path, "other"},  // the right URL asked for by another window's page
  };
  for (const auto& [path, window] : refused) {
    EXPECT_FALSE(open(path, window)) << path << " from " << window;
  }

  auto stream = open(sent.path);
  ASSERT_TRUE(stream);
  // Opening hands the body to the stream, so the URL opens only once and bridge reads of that rid
  // fail from then on.
  EXPECT_FALSE(open(sent.path)) << "a body URL is good for one read only";
  Answer read = call(&HttpProxy::fetch_read_body, "fetch_read_body", {{"rid", sent.rid}});
  EXPECT_FALSE(read.ok);

  std::string body;
  std::vector<char> buffer(64 * 1024);
  for (int i = 0; i < 1000; ++i) {
    StreamRead r = read_once(stream.get(), buffer.data(), buffer.size());
    ASSERT_GE(r.n, 0) << r.error;
    // A read of 0 bytes marks the end of the stream.
    if (r.n == 0) break;
    body.append(buffer.data(), static_cast<std::size_t>(r.n));
  }
  EXPECT_EQ(body, LoopbackServer::big_body());
  // Read to its end, the body has left the table; the other one is still there.
  EXPECT_FALSE(table_.get(sent.rid));
  EXPECT_TRUE(table_.get(other.rid));
}

// A body being streamed to the page is let go the same ways as any other, and also when the loader
// drops its stream half-way: the read stops, the table and the connections return to where they
// were.
TEST_F(HttpBodyUrlTest, AStreamedBodyIsLetGoHoweverItEnds) {
  enum class Way { CancelBody, PageGone, LoaderLetsGo };
  const std::pair<Way, const char*> ways[] = {{Way::CancelBody, "fetch_cancel_body"},
                                              {Way::PageGone, "the page went away"},
                                              {Way::LoaderLetsGo, "the loader let the stream go"}};
  const int baseline = client_connections(server_.port());
  for (const auto& [way, name] : ways) {
    SCOPED_TRACE(name);
    // Each round sends a fresh /unread request, because the previous round's body was let go.
    Sent sent = send("/unread");
    auto stream = open(sent.path);
    ASSERT_TRUE(stream);
    std::vector<char> buffer(1024);
    StreamRead first = read_once(stream.get(), buffer.data(), buffer.size());
    // Reading part of the body shows the stream is live and holds exactly one connection.
    ASSERT_GT(first.n, 0) << first.error;
    EXPECT_EQ(client_connections(server_.port()), baseline + 1);

    if (way == Way::CancelBody) {
      EXPECT_TRUE(call(&HttpProxy::fetch_cancel_body, "fetch_cancel_body", {{"rid", sent.rid}}).ok);
    } else if (way == Way::PageGone) {
      table_.close_all();
    } else {
      // Dropping the last reference stands for the loader letting the stream go half-way.
      stream = GObjectPtr<GInputStream>();
    }
    // In the cancel and page-gone cases the stream is still held, so one more read must now fail.
    if (stream) {
      StreamRead after = read_once(stream.get(), buffer.data(), buffer.size());
      EXPECT_LT(after.n, 0) << "a cancelled body still reads";
      stream = GObjectPtr<GInputStream>();
    }
    expect_back_to_baseline(baseline);
  }
}

// A body URL nobody opens does not keep the body: it goes after the same wait as any unread body.
TEST_F(HttpBodyUrlTest, AnUnopenedBodyUrlExpiresWithItsBody) {
  // With a 200 ms wait for unread bodies, the body below expires on its own, well within the five
  // seconds that expect_back_to_baseline allows.
  proxy_ = std::make_unique<HttpProxy>(bridge::Scope::from_patterns({server_.origin() + "/*"}),
                                       table_, std::chrono::milliseconds(200));
  const int baseline = client_connections(server_.port());
  Sent sent = send("/unread");
  expect_back_to_baseline(baseline);
  // Once the body has expired, its URL no longer opens.
  EXPECT_FALSE(open(sent.path));
}

}  // namespace
}  // namespace lumora
