/*
 * Runs the service's HTTP and WebSocket front end on libsoup. Early handlers screen each request
 * at its headers: unknown Host names, declared bodies over the path's limit, and refused or excess
 * uploads are answered at once, and accepted bodies are counted chunk by chunk into a CountedBody
 * attached to the message. on_request turns the message into an HttpRequest, applies any injected
 * delay and routes it by path prefix in dispatch; admitted uploads are decoded in a DecodePool
 * while the message stays paused. The WebSocket route checks an apikey, performs the handshake
 * itself, wraps the stream in a frame-size limit and hands the connection to the realtime hub.
 */
#include "http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "access_log.hpp"
#include "crypto_util.hpp"
#include "jpeg_layout.hpp"
#include "websocket_message_limit.hpp"

namespace lumora::service {

namespace {

// One HMAC per purpose label gives session signing and media URL signing separate keys from the
// same secret.
std::string derive(const std::string& secret, const char* purpose) {
  return hmac_sha256(secret, purpose);
}

// A request body as it arrives, counted against the limit of its path. Past the limit the bytes
// are dropped (the answer is 413), so a body that never ends costs no memory.
constexpr const char* kBodyKey = "lumora-counted-body";
// Key under which screen attaches an UploadHold; its presence is what marks a request as admitted.
constexpr const char* kUploadKey = "lumora-upload-hold";
struct CountedBody {
  std::string data;
  std::int64_t limit = 0;
  bool too_large = false;
};

// Once a chunk would push the total past the limit, the body is dropped and later chunks are
// ignored. With limit 100, 60 bytes held and a 50-byte chunk, the total would be 110, so too_large
// is set. Swapping with an empty string frees the buffer, which clear() alone need not do.
void on_body_chunk(SoupServerMessage*, GBytes* chunk, gpointer user) {
  auto* body = static_cast<CountedBody*>(user);
  if (body->too_large) return;
  gsize len = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(chunk, &len));
  if (static_cast<std::int64_t>(body->data.size() + len) > body->limit) {
    body->too_large = true;
    std::string().swap(body->data);
    return;
  }
  body->data.append(p ? p : "", len);
}

// Header names are lowercased, so lookups must use lower case. When screen calls this for upload
// admission no body has arrived yet, so req.body is empty at that point.
HttpRequest request_of(SoupServerMessage* msg, const char* path, GHashTable* query) {
  HttpRequest req;
  req.method = soup_server_message_get_method(msg);
  req.path = path ? path : "/";
  if (query) {
    GHashTableIter it;
    gpointer k = nullptr, v = nullptr;
    g_hash_table_iter_init(&it, query);
    while (g_hash_table_iter_next(&it, &k, &v)) {
      req.query[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
    }
  }
  SoupMessageHeadersIter hit;
  const char *name = nullptr, *value = nullptr;
  soup_message_headers_iter_init(&hit, soup_server_message_get_request_headers(msg));
  while (soup_message_headers_iter_next(&hit, &name, &value)) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    req.headers[lower] = value;
  }
  if (auto* counted = static_cast<CountedBody*>(g_object_get_data(G_OBJECT(msg), kBodyKey))) {
    // The body is moved out, so a second call on the same message sees an empty body.
    req.body = std::move(counted->data);
    req.body_too_large = counted->too_large;
  }
  req.upload_admitted = g_object_get_data(G_OBJECT(msg), kUploadKey) != nullptr;
  return req;
}

// Monotonic microseconds shown as milliseconds with one decimal: 12,345 us gives "12.3ms".
std::string millis_since(std::int64_t started_us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fms",
                static_cast<double>(g_get_monotonic_time() - started_us) / 1000.0);
  return buf;
}

// Used for answers given at the header stage. Unlike send_reply, it adds no CORS or nosniff
// headers and always sets a body.
void set_json_reply(SoupServerMessage* msg, const HttpReply& reply) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [k, v] : reply.headers)
    soup_message_headers_replace(headers, k.c_str(), v.c_str());
  soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
  soup_server_message_set_response(msg, reply.content_type.c_str(), SOUP_MEMORY_COPY,
                                   reply.body.data(), reply.body.size());
}

// Holds its own reference to the WebSocket, so the connection stays valid while the hub keeps this
// object. Sends and closes on a connection that is no longer open are dropped silently.
class SoupRealtimeConnection : public RealtimeConnection {
 public:
  explicit SoupRealtimeConnection(SoupWebsocketConnection* ws)
      : ws_(SOUP_WEBSOCKET_CONNECTION(g_object_ref(ws))) {}
  ~SoupRealtimeConnection() override { g_object_unref(ws_); }
  void send_text(const std::string& frame) override {
    if (soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(ws_, frame.c_str());
    }
  }
  void close(int code, const std::string& reason) override {
    if (soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(ws_, static_cast<gushort>(code), reason.c_str());
    }
  }

 private:
  SoupWebsocketConnection* ws_;
};

// Answers leave in several writes (headers, body); without this each waits for the peer's
// delayed acknowledgement.
void send_without_delay(SoupServerMessage* msg) {
  if (GSocket* sock = soup_server_message_get_socket(msg)) {
    // Setting TCP_NODELAY to 1 at level IPPROTO_TCP turns off Nagle's algorithm. Any error is
    // ignored.
    g_socket_set_option(sock, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  }
}

// An upload admitted at its headers holds its slot and one of the open-upload places until its
// message is gone, however it ends (answered, refused later, or dropped by the peer).
struct UploadHold {
  // Weak, so a hold that outlives the server's gate does nothing when it is destroyed.
  std::weak_ptr<HttpServer::UploadGate> gate;
  std::string path;
  ~UploadHold() {
    if (auto g = gate.lock()) {
      --g->open;
      g->media.release_upload(path);
    }
  }
};

// Heap data shared by one socket's signal handlers. It is deleted by the destroy notify of the
// closed handler.
struct SocketBinding {
  RealtimeHub* hub;
  std::uint64_t id;
};

}  // namespace

// Both signing keys are derived from the one configured secret. The store is given the hub as its
// event sink only after both exist, because the hub is built from the store.
ServiceParts::ServiceParts(Database& db, const ServiceSettings& s, std::string media_dir)
    : settings(s),
      signer(derive(s.secret, "lumora-session-tokens")),
      store(db, clock, config, signer),
      media(store, std::move(media_dir), derive(s.secret, "lumora-media-urls")),
      hub(store),
      api(store, media),
      admin(store, hub, faults, s.admin_token),
      login(store) {
  store.set_events(&hub);
}

// uploads_ is shared so that UploadHold objects can reach it through a weak pointer. The WebSocket
// path gets its own early and normal handlers, and the null-path handlers take every other
// request. A 15-second timer calls the hub's sweep until the destructor removes it.
HttpServer::HttpServer(ServiceParts& parts)
    : parts_(parts),
      decoder_(DecodePool::Limits{}),
      uploads_(std::make_shared<UploadGate>(UploadGate{0, parts.media})) {
  server_ = soup_server_new("server-header", "lumora-service", nullptr);
  soup_server_add_early_handler(server_, "/realtime/v1/websocket", &HttpServer::on_early, this,
                                nullptr);
  soup_server_add_early_handler(server_, nullptr, &HttpServer::on_early_limit, this, nullptr);
  soup_server_add_handler(server_, "/realtime/v1/websocket", &HttpServer::on_websocket_request,
                          this, nullptr);
  soup_server_add_handler(server_, nullptr, &HttpServer::on_request, this, nullptr);
  sweep_source_ = g_timeout_add_seconds(
      15,
      +[](gpointer data) -> gboolean {
        static_cast<HttpServer*>(data)->parts_.hub.sweep();
        return G_SOURCE_CONTINUE;
      },
      this);
}

HttpServer::~HttpServer() {
  // Shutdown runs first, so realtime connections are dropped before the server object is released.
  shutdown();
  if (sweep_source_) g_source_remove(sweep_source_);
  g_object_unref(server_);
}

bool HttpServer::listen(const std::string& host, int port, std::string& error) {
  GError* err = nullptr;
  GInetAddress* addr =
      g_inet_address_new_from_string(host == "localhost" ? "127.0.0.1" : host.c_str());
  if (!addr) {
    error = "not an IP address: " + host;
    return false;
  }
  GSocketAddress* sa = g_inet_socket_address_new(addr, static_cast<guint16>(port));
  g_object_unref(addr);
  const bool ok = soup_server_listen(server_, sa, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(sa);
  if (!ok) {
    error = err ? err->message : "listen failed";
    if (err) g_error_free(err);
    return false;
  }
  // Reading the port back from the listeners turns a requested port 0 into the port actually
  // bound.
  GSList* listeners = soup_server_get_listeners(server_);
  for (GSList* l = listeners; l; l = l->next) {
    GSocketAddress* local = g_socket_get_local_address(G_SOCKET(l->data), nullptr);
    if (local) {
      port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
      g_object_unref(local);
    }
  }
  g_slist_free(listeners);
  // The names this service answers to: loopback with its port, the address it listens on, and
  // the host of the public URL it signs media with.
  const std::string suffix = ":" + std::to_string(port_);
  hosts_ = {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
  hosts_.push_back((host.find(':') != std::string::npos ? "[" + host + "]" : host) + suffix);
  if (!parts_.settings.public_url.empty()) {
    if (GUri* uri = g_uri_parse(parts_.settings.public_url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
      if (const char* h = g_uri_get_host(uri)) {
        std::string name = std::string(h).find(':') != std::string::npos
                               ? "[" + std::string(h) + "]"
                               : std::string(h);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const int p = g_uri_get_port(uri);
        if (p > 0) hosts_.push_back(name + ":" + std::to_string(p));
        // Without a port in the URL, browsers send the bare name.
        if (p <= 0) hosts_.push_back(name);
      }
      g_uri_unref(uri);
    }
  }
  return true;
}

void HttpServer::shutdown() {
  // A second call, such as the destructor's call after an explicit shutdown, returns at once.
  if (!server_ || stopped_) return;
  stopped_ = true;
  parts_.hub.drop_all();
  soup_server_disconnect(server_);
}

// Returns false after it has set the answer, and true when the request may go on to its handler.
// The checks run in this order: Host, declared length, upload admission, open-upload count, then
// body counting.
bool HttpServer::screen(SoupServerMessage* msg, const char* path, GHashTable* query) {
  const std::string where = path ? path : "/";
  const char* method = soup_server_message_get_method(msg);
  const auto refuse = [&](const HttpReply& reply, const char* reason) {
    // The server library still reads the body before answering: none of it is kept.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    set_json_reply(msg, reply);
    log_access(method, where, reply.status, reason);
    return false;
  };
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (!host || !known_host(host)) {
    // Answering only our own names keeps pages of other sites, rebound to this address by
    // their DNS, from reading anything here.
    return refuse(HttpReply::error(421, "unknown_host"), "(unknown host)");
  }
  const std::int64_t limit = body_limit(where);
  // A chunked body declares no length, so it passes this check and is stopped by counting instead.
  const goffset declared = soup_message_headers_get_content_length(headers);
  if (declared > limit) return refuse(HttpReply::error(413, "body_too_large"), "(body too large)");
  if (where.rfind("/media/upload/", 0) == 0 && std::string_view(method) == "PUT") {
    // An upload's slot is checked before any byte of its body is kept, and only so many bodies
    // are open at once: each may be as large as the largest picture.
    std::optional<HttpReply> refusal;
    try {
      // substr(14) strips "/media/upload/", leaving the object name. Admission sees only the
      // headers and query, because no body has been read yet.
      refusal = parts_.media.admit_upload(where.substr(14), request_of(msg, path, query));
    } catch (const std::exception&) {
      // Nothing may leave a callback of the server library.
      refusal = HttpReply::error(500, "internal_error");
    }
    if (refusal) return refuse(*refusal, "(upload refused)");
    if (uploads_->open >= kMaxOpenUploads) {
      // The slot just taken by admit_upload is released here, because no UploadHold will exist to
      // release it.
      parts_.media.release_upload(where.substr(14));
      HttpReply busy = HttpReply::error(503, "too_many_uploads");
      busy.headers.emplace_back("Retry-After", "2");
      return refuse(busy, "(too many uploads)");
    }
    // This increment is paired with the decrement in ~UploadHold, which runs when the message is
    // finalised, however the request ends.
    ++uploads_->open;
    g_object_set_data_full(
        G_OBJECT(msg), kUploadKey, new UploadHold{uploads_, where.substr(14)},
        +[](gpointer p) { delete static_cast<UploadHold*>(p); });
  }
  // Bodies are counted as they arrive, chunked ones too, instead of being gathered whole.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  // Owned by the message. on_body_chunk fills it and request_of moves its data into the request.
  auto* counted = new CountedBody{{}, limit, false};
  g_object_set_data_full(
      G_OBJECT(msg), kBodyKey, counted, +[](gpointer p) { delete static_cast<CountedBody*>(p); });
  g_signal_connect(msg, "got-chunk", G_CALLBACK(on_body_chunk), counted);
  return true;
}

std::int64_t HttpServer::body_limit(const std::string& path) const {
  // Uploads may be the largest picture plus 64 KiB: with max_upload_bytes at 10 MiB, the limit is
  // 10,551,296 bytes. Every other path gets kJsonBodyLimit.
  if (path.rfind("/media/upload/", 0) == 0) return parts_.config.max_upload_bytes + 64 * 1024;
  return kJsonBodyLimit;
}

bool HttpServer::known_host(const std::string& host) const {
  std::string lower = host;
  // The Host header is compared in lower case against the names listen stored.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& name : hosts_) {
    if (lower == name) return true;
  }
  return false;
}

void HttpServer::on_early(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                          gpointer data) {
  auto* self = static_cast<HttpServer*>(data);
  if (!self->screen(msg, path, query)) return;
  const char* key =
      query ? static_cast<const char*>(g_hash_table_lookup(query, "apikey")) : nullptr;
  const std::string& wanted = self->parts_.settings.realtime_key;
  // A non-empty apikey is always required. When no realtime_key is configured, any non-empty key
  // passes; otherwise the key must match, compared in constant time.
  const bool ok = key && *key && (wanted.empty() || constant_time_equal(key, wanted));
  if (!ok) {
    // A status set here makes on_websocket_request skip the handshake.
    soup_server_message_set_status(msg, 401, nullptr);
    log_access(soup_server_message_get_method(msg), path ? path : "/", 401, "(apikey)");
  }
}

void HttpServer::on_early_limit(SoupServer*, SoupServerMessage* msg, const char* path,
                                GHashTable* query, gpointer data) {
  static_cast<HttpServer*>(data)->screen(msg, path, query);
}

void HttpServer::on_websocket_request(SoupServer*, SoupServerMessage* msg, const char* path,
                                      GHashTable*, gpointer data) {
  // Any status already set, by screen or by the apikey check, means the request was answered at
  // its headers.
  if (soup_server_message_get_status(msg) != 0) return;  // refused at its headers
  send_without_delay(msg);
  // The handshake is answered here rather than by the server's own WebSocket handler, so that
  // the connection reads its peer through the message-size limit. No extension is offered:
  // compressed messages would grow past any limit after it was checked.
  if (!soup_websocket_server_process_handshake(msg, nullptr, nullptr, nullptr, nullptr)) {
    log_access(soup_server_message_get_method(msg), path ? path : "/",
               static_cast<int>(soup_server_message_get_status(msg)), "(not a WebSocket)");
    return;
  }
  // The stream is taken over only after the 101 response has been written.
  g_signal_connect(msg, "wrote-informational", G_CALLBACK(&HttpServer::on_upgraded), data);
}

void HttpServer::on_upgraded(SoupServerMessage* msg, gpointer data) {
  GIOStream* stream = soup_server_message_steal_connection(msg);
  // Once the connection is stolen, libsoup no longer manages the socket. A null stream means there
  // is nothing to serve.
  if (!stream) return;
  GInputStream* input = websocket_limited_input(g_io_stream_get_input_stream(stream),
                                                G_OBJECT(stream), kMaxRealtimeFrameBytes);
  GIOStream* limited = g_simple_io_stream_new(input, g_io_stream_get_output_stream(stream));
  // The new streams hold their own references, so the local ones are dropped. After on_websocket,
  // the hub's connection object keeps the WebSocket alive.
  g_object_unref(input);
  g_object_unref(stream);
  SoupWebsocketConnection* ws = soup_websocket_connection_new(
      limited, soup_server_message_get_uri(msg), SOUP_WEBSOCKET_CONNECTION_SERVER,
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin"), nullptr,
      nullptr);
  g_object_unref(limited);
  on_websocket(msg, ws, data);
  g_object_unref(ws);
}

void HttpServer::on_websocket(SoupServerMessage* msg, SoupWebsocketConnection* ws, gpointer data) {
  auto* self = static_cast<HttpServer*>(data);
  // Protocol version passed to the hub, overridden by the vsn query parameter when present.
  std::string vsn = "2.0.0";
  if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) {
    if (GHashTable* params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
      if (const char* v = static_cast<const char*>(g_hash_table_lookup(params, "vsn"))) vsn = v;
      g_hash_table_unref(params);
    }
  }
  // Caps the size of reassembled messages, in addition to the limit on the input stream.
  g_object_set(ws, "max-incoming-payload-size", static_cast<guint64>(kMaxRealtimeFrameBytes),
               nullptr);
  // id is filled in after open because the hub assigns it. The binding is freed when the closed
  // handler is disconnected.
  auto* binding = new SocketBinding{&self->parts_.hub, 0};
  binding->id = self->parts_.hub.open(std::make_shared<SoupRealtimeConnection>(ws), vsn);
  log_access("GET", "/realtime/v1/websocket", 101, "");
  g_signal_connect(
      ws, "message",
      G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer user) {
        auto* b = static_cast<SocketBinding*>(user);
        // Binary messages are ignored.
        if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
        gsize len = 0;
        const auto* p = static_cast<const char*>(g_bytes_get_data(message, &len));
        b->hub->receive(b->id, std::string(p ? p : "", len));
      }),
      binding);
  g_signal_connect_data(
      ws, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer user) {
        auto* b = static_cast<SocketBinding*>(user);
        b->hub->closed(b->id);
      }),
      binding, +[](gpointer user, GClosure*) { delete static_cast<SocketBinding*>(user); },
      static_cast<GConnectFlags>(0));
}

HttpReply HttpServer::serve_update_file(const std::string& rel) {
  const std::string& dir = parts_.settings.updates_dir;
  // Until a release is published the feed says "nothing newer", which the client takes calmly,
  // instead of a failure shown to every member at every check.
  const bool manifest = rel == "pc/latest.json";
  // Answers 204 with no-cache, so a manifest published later is seen on the next check.
  const auto nothing_published = [] {
    HttpReply reply{204, "text/plain", "", {}};
    reply.headers.emplace_back("Cache-Control", "no-cache");
    return reply;
  };
  if (dir.empty()) return manifest ? nothing_published() : HttpReply::error(404, "not_found");
  // Plain names only: no "..", no hidden files, no encoded separators.
  std::size_t start = 0;
  // Every segment must be non-empty, must not start with a dot, and may use only letters, digits,
  // '.', '-' and '_'. pc/latest.json passes; pc/../x and pc//x give 404.
  while (start < rel.size()) {
    const auto slash = rel.find('/', start);
    const std::string seg = rel.substr(start, slash - start);
    if (seg.empty() || seg[0] == '.') return HttpReply::error(404, "not_found");
    for (const char c : seg) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) {
        return HttpReply::error(404, "not_found");
      }
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::ifstream in(std::filesystem::path(dir) / rel, std::ios::binary);
  // A directory, such as the one reached by an empty name or a trailing slash, is treated as
  // missing.
  if (!in || std::filesystem::is_directory(std::filesystem::path(dir) / rel)) {
    return manifest ? nothing_published() : HttpReply::error(404, "not_found");
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only names ending in .json are served as JSON; everything else is sent as a byte stream.
  const bool json = rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".json") == 0;
  HttpReply reply{
      200, json ? "application/json" : "application/octet-stream", std::move(bytes), {}};
  reply.headers.emplace_back("Cache-Control", "no-cache");
  return reply;
}

HttpReply HttpServer::dispatch(const HttpRequest& req) {
  const std::string& p = req.path;
  const auto under = [&](const char* prefix) { return p.rfind(prefix, 0) == 0; };
  // Health checks come before the size check and the faults, so they are never refused or
  // injected.
  if (p == "/healthz") return HttpReply::json(Answer::ok({{"ok", true}}));
  if (req.body_too_large) return HttpReply::error(413, "body_too_large");
  // CORS preflights are answered before faults are checked, so injected faults only hit the actual
  // request.
  if (req.method == "OPTIONS") return HttpReply{204, "text/plain", "", {}};
  if (auto injected = parts_.faults.intercept(req)) return *injected;
  // The prefix is cut so that handlers see the rest with its leading slash: /api/chat/rooms
  // becomes /chat/rooms, and /admin/x becomes /x.
  if (under("/api/")) return parts_.api.handle(p.substr(4), req);
  if (under("/admin/")) return parts_.admin.handle(p.substr(6), req);
  if (p == "/chat/desktop-login") {
    if (!parts_.settings.login_page) return HttpReply::error(404, "not_found");
    return parts_.login.handle(req);
  }
  if (under("/media/upload/") && req.method == "PUT") {
    // Reached only when start_upload was not used or declined, for example after an injected
    // delay.
    return parts_.media.put_object(p.substr(14), req);
  }
  if (under("/media/") && (req.method == "GET" || req.method == "HEAD")) {
    return parts_.media.get_object(p.substr(7), req);
  }
  // substr(11) removes "/downloads/".
  if (under("/downloads/") && req.method == "GET") return serve_update_file(p.substr(11));
  return HttpReply::error(404, "not_found");
}

void HttpServer::respond(SoupServerMessage* msg, const HttpRequest& req, std::int64_t started_us,
                         bool may_defer) {
  HttpReply reply;
  try {
    // When start_upload takes the request, it answers the request itself, at once or after
    // decoding, so nothing more happens here.
    if (may_defer && start_upload(msg, req, started_us)) return;
    reply = dispatch(req);
  } catch (const std::exception& e) {
    log_access(req.method, req.path, 500, "(error: " + loggable(e.what()) + ")");
    reply = HttpReply::error(500, "internal_error");
  }
  send_reply(msg, req, reply, started_us);
}

void HttpServer::send_reply(SoupServerMessage* msg, const HttpRequest& req, const HttpReply& reply,
                            std::int64_t started_us) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  const auto under = [&](const char* prefix) { return req.path.rfind(prefix, 0) == 0; };
  // Bearer tokens, not cookies: any origin may call the member API and fetch media, which is
  // what browser mode needs. The login page, its tickets and the admin API stay same-origin.
  if (under("/api/") || under("/media/") || under("/downloads/") || req.path == "/healthz") {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_replace(headers, "Access-Control-Allow-Methods",
                                 "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    soup_message_headers_replace(
        headers, "Access-Control-Allow-Headers",
        "Authorization, Content-Type, X-Kestrel-Client, X-Kestrel-Client-Version");
  }
  // Every answer, on any path, gets nosniff. The reply's own headers are applied after it and may
  // replace it.
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  for (const auto& [k, v] : reply.headers)
    soup_message_headers_replace(headers, k.c_str(), v.c_str());
  soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
  // A 204 gets no body and no content type.
  if (reply.status != 204) {
    soup_server_message_set_response(msg, reply.content_type.c_str(), SOUP_MEMORY_COPY,
                                     reply.body.data(), reply.body.size());
  }
  // One line per request; the path only, since query strings carry signatures and keys.
  log_access(req.method, req.path, reply.status, millis_since(started_us));
}

bool HttpServer::start_upload(SoupServerMessage* msg, const HttpRequest& req,
                              std::int64_t started_us) {
  // Returning false hands the request back to dispatch. Bodies over the limit are answered with
  // 413 there.
  if (req.method != "PUT" || req.path.rfind("/media/upload/", 0) != 0) return false;
  if (req.body_too_large || !req.upload_admitted) return false;
  // Injected faults are checked here as well, because an upload taken here never reaches dispatch.
  if (auto injected = parts_.faults.intercept(req)) {
    send_reply(msg, req, *injected, started_us);
    return true;
  }
  auto job = std::make_shared<MediaStore::UploadJob>();
  // begin_upload either fills the job or returns a refusal, which is sent at once.
  if (auto refusal = parts_.media.begin_upload(req.path.substr(14), req, *job)) {
    send_reply(msg, req, *refusal, started_us);
    return true;
  }
  // Decoding and writing leave the main loop, so other requests are answered meanwhile; the
  // message stays referenced until its answer is sent.
  auto* held = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  auto unref = [](SoupServerMessage* m) { g_object_unref(m); };
  // The reference is released when the last copy of ref, held by the completion callback, is
  // destroyed.
  std::shared_ptr<SoupServerMessage> ref(held, unref);
  HttpRequest meta = req;
  meta.body.clear();  // the job holds the one copy of the picture
  // The job's cost decides admission. The first callback decodes and writes; the second finishes
  // the upload, sends the answer and resumes the paused message.
  const auto admission = decoder_.submit(
      job->cost, [job] { MediaStore::run_upload(*job); },
      [this, job, ref, meta, started_us] {
        HttpReply reply;
        try {
          reply = parts_.media.finish_upload(*job);
        } catch (const std::exception&) {
          reply = HttpReply::error(500, "internal_error");
        }
        send_reply(ref.get(), meta, reply, started_us);
        soup_server_message_unpause(ref.get());
      });
  // A refused job is answered at once and the message is never paused. too_costly becomes 400; any
  // other refusal becomes 503 with a two-second Retry-After.
  if (admission != DecodePool::Admission::queued) {
    HttpReply refusal = admission == DecodePool::Admission::too_costly
                            ? HttpReply::error(400, "image_too_large")
                            : HttpReply::error(503, "too_many_uploads");
    if (refusal.status == 503) refusal.headers.emplace_back("Retry-After", "2");
    send_reply(msg, req, refusal, started_us);
    return true;
  }
  // Paused so that libsoup does not finish the message before the completion callback unpauses it.
  soup_server_message_pause(msg);
  return true;
}

void HttpServer::on_request(SoupServer*, SoupServerMessage* msg, const char* path,
                            GHashTable* query, gpointer data) {
  auto* self = static_cast<HttpServer*>(data);
  const std::int64_t started = g_get_monotonic_time();
  send_without_delay(msg);
  HttpRequest req = request_of(msg, path, query);
  // Looking up the delay spends one call of the first matching delay rule.
  const int delay = self->parts_.faults.delay_for(req);
  // Without a delay, the request is answered now, and an upload may be handed to the decode pool.
  if (delay <= 0) return self->respond(msg, req, started, true);
  struct Held {
    HttpServer* server;
    SoupServerMessage* msg;
    HttpRequest req;
    std::int64_t started;
  };
  // The message stays paused and referenced until the timer fires. After the single run, the
  // destroy notify drops the reference and frees Held.
  soup_server_message_pause(msg);
  auto* held = new Held{self, SOUP_SERVER_MESSAGE(g_object_ref(msg)), std::move(req), started};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay),
      +[](gpointer user) -> gboolean {
        auto* h = static_cast<Held*>(user);
        // may_defer is false, so a delayed upload is handled synchronously by dispatch rather than
        // by the decode pool.
        h->server->respond(h->msg, h->req, h->started, false);
        soup_server_message_unpause(h->msg);
        return G_SOURCE_REMOVE;
      },
      held,
      +[](gpointer user) {
        auto* h = static_cast<Held*>(user);
        g_object_unref(h->msg);
        delete h;
      });
}

}  // namespace lumora::service
