#include "plugins/http_proxy.hpp"

#include <libsoup/soup.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bridge/page_message.hpp"
#include "bridge/url.hpp"
#include "config/product.hpp"
#include "platform/callback_guard.hpp"
#include "platform/gobject_ptr.hpp"
#include "plugins/http_body_stream.hpp"

namespace lumora {

namespace {

constexpr std::string_view kCancelled = "Request cancelled";
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request the page prepared; it leaves the table when its answer (or failure) is in.
struct HttpRequest final : bridge::Resource {
  std::string method;
  UriPtr uri;
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;
  int redirections_left = HttpProxy::kDefaultRedirections;
  std::string window;  // the label of the window whose page sent it
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  bool sent = false;
  void close() override { g_cancellable_cancel(cancellable.get()); }
};

// A response body being read. Its stream is closed whichever way the body goes (read to the end,
// cancelled, dropped with the page, left unread too long): libsoup gives the connection back to
// its pool only then.
struct HttpBody final : bridge::Resource {
  GObjectPtr<GInputStream> stream;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  bool reading = false;
  bool streamed = false;      // handed to the web view's loader through its body URL
  std::string window;         // only this window's page may open the body URL
  std::string token;          // the secret part of the body URL
  GSource* expiry = nullptr;  // lets the body go when the page leaves it unread

  HttpBody() = default;
  HttpBody(const HttpBody&) = delete;
  HttpBody& operator=(const HttpBody&) = delete;
  ~HttpBody() override {
    disarm();
    close_stream();
  }
  void close() override {
    disarm();
    g_cancellable_cancel(cancellable.get());
    close_stream();
  }
  // Asynchronously: closing a body that is not at its end makes libsoup skip the rest of it,
  // which must not block the main thread. A read still under way is cancelled above; the last
  // reference, dropped when that read completes, closes the stream then.
  void close_stream() {
    GInputStream* s = stream.get();
    if (!s || g_input_stream_is_closed(s) || g_input_stream_has_pending(s)) return;
    g_input_stream_close_async(s, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
  }
  void disarm() {
    if (!expiry) return;
    g_source_destroy(expiry);
    g_source_unref(expiry);
    expiry = nullptr;
  }
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Framing belongs to the shell's HTTP stack: a page-given length or host could contradict what
// is actually sent.
bool is_framing_header(std::string_view name) {
  std::string l = lower(name);
  return l == "content-length" || l == "host" || l == "transfer-encoding" || l == "connection";
}

unsigned effective_port(std::string_view scheme, int port) {
  if (port > 0) return static_cast<unsigned>(port);
  return scheme == "https" ? 443 : 80;
}

// The URL as it will be sent, when the scope allows it. The strict parser decides; the
// transport's own parse of the same text must then name the same scheme, host, port and path,
// so the two can never disagree about where the request goes.
UriPtr checked_uri(const bridge::Scope& scope, const std::string& text) {
  if (!scope.allows(text)) return nullptr;
  auto ours = bridge::parse_url(text);
  if (!ours || (ours->scheme != "http" && ours->scheme != "https")) return nullptr;
  UriPtr uri(g_uri_parse(text.c_str(), kUriFlags, nullptr));
  if (!uri || g_uri_get_userinfo(uri.get()) || !g_uri_get_host(uri.get())) return nullptr;
  const char* path = g_uri_get_path(uri.get());
  std::string sent_path = path && *path ? path : "/";
  if (lower(g_uri_get_scheme(uri.get())) != ours->scheme ||
      lower(g_uri_get_host(uri.get())) != ours->host ||
      effective_port(ours->scheme, g_uri_get_port(uri.get())) !=
          ours->port.value_or(effective_port(ours->scheme, -1)) ||
      sent_path != ours->path) {
    return nullptr;
  }
  return uri;
}

std::string scope_refusal(const std::string& url) {
  return "url not allowed on the configured scope: " + url;
}

bool same_origin(GUri* a, GUri* b) {
  std::string sa = lower(g_uri_get_scheme(a)), sb = lower(g_uri_get_scheme(b));
  return sa == sb && lower(g_uri_get_host(a)) == lower(g_uri_get_host(b)) &&
         effective_port(sa, g_uri_get_port(a)) == effective_port(sb, g_uri_get_port(b));
}

bridge::ResourceTable::Rid rid_arg(const bridge::Invocation& call) {
  auto rid = bridge::int_arg(call, "rid");
  if (rid < 0 || rid > UINT32_MAX) {
    throw bridge::ArgumentError("invalid args `rid` for command `" + call.command +
                                "`: expected a resource id");
  }
  return static_cast<bridge::ResourceTable::Rid>(rid);
}

std::string invalid_rid(bridge::ResourceTable::Rid rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

}  // namespace

struct HttpProxy::Core {
  bridge::Scope scope;
  bridge::ResourceTable* resources;  // null once the proxy is gone
  std::chrono::milliseconds unread_body_timeout;
  GObjectPtr<SoupSession> session_;

  SoupSession* session() {
    // As many parallel requests per host as a browser allows, so one slow answer does not
    // queue the page's other calls behind it.
    if (!session_) {
      session_ = GObjectPtr<SoupSession>(
          soup_session_new_with_options("max-conns-per-host", 6, "max-conns", 24, nullptr));
    }
    return session_.get();
  }

  // Takes the resource out of the table if the id still names this very object.
  void release(bridge::ResourceTable::Rid rid, const bridge::Resource* resource) {
    if (resources && resources->get(rid).get() == resource) resources->take(rid);
  }
};

namespace {

struct Expiry {
  std::weak_ptr<HttpProxy::Core> core;
  std::weak_ptr<HttpBody> body;
  bridge::ResourceTable::Rid rid;
};

gboolean on_body_expired(gpointer data) {
  auto* expiry = static_cast<Expiry*>(data);
  auto core = expiry->core.lock();
  auto body = expiry->body.lock();
  if (!core || !body) return G_SOURCE_REMOVE;
  // This very source ends with this call: the body no longer owns it.
  g_source_unref(body->expiry);
  body->expiry = nullptr;
  try {
    core->release(expiry->rid, body.get());
  } catch (const std::exception&) {
    // The table could not be locked: the body is closed all the same.
  }
  body->close();
  return G_SOURCE_REMOVE;
}

// (Re)starts the wait after which a body the page does not read is let go.
void arm_expiry(const std::shared_ptr<HttpProxy::Core>& core, const std::shared_ptr<HttpBody>& body,
                bridge::ResourceTable::Rid rid) {
  body->disarm();
  auto ms = std::max<std::chrono::milliseconds::rep>(core->unread_body_timeout.count(), 1);
  GSource* source = g_timeout_source_new(static_cast<guint>(std::min<decltype(ms)>(ms, G_MAXUINT)));
  g_source_set_callback(source, on_body_expired, new Expiry{core, body, rid},
                        [](gpointer data) { delete static_cast<Expiry*>(data); });
  g_source_attach(source, g_main_context_get_thread_default());
  body->expiry = source;
}

struct SendOp {
  std::shared_ptr<HttpProxy::Core> core;
  std::shared_ptr<HttpRequest> request;
  bridge::ResourceTable::Rid rid;
  bridge::Reply reply;
  GObjectPtr<SoupMessage> message;
};

void on_sent(GObject* source, GAsyncResult* result, gpointer data);

void start_send(std::unique_ptr<SendOp> op) {
  HttpRequest& request = *op->request;
  op->message =
      GObjectPtr<SoupMessage>(soup_message_new_from_uri(request.method.c_str(), request.uri.get()));
  SoupMessage* message = op->message.get();
  // Redirects are followed here, one checked hop at a time, never by the transport.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  if (request.body) {
    GBytes* bytes = g_bytes_new(request.body->data(), request.body->size());
    soup_message_set_request_body_from_bytes(message, nullptr, bytes);
    g_bytes_unref(bytes);
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  SoupSession* session = op->core->session();
  GCancellable* cancellable = request.cancellable.get();
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, on_sent, op.release());
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Follows one redirect: true when a new hop was started (the op moved on), false when the
// response is the answer. Throws the refusal text when the target is out of scope.
bool follow_redirect(std::unique_ptr<SendOp>& op, guint status, GInputStream* stream) {
  HttpRequest& request = *op->request;
  if (!is_redirect(status) || request.redirections_left <= 0) return false;
  const char* location = soup_message_headers_get_one(
      soup_message_get_response_headers(op->message.get()), "Location");
  if (!location) return false;
  UriPtr target(g_uri_parse_relative(request.uri.get(), location, kUriFlags, nullptr));
  GChars text(target ? g_uri_to_string(target.get()) : nullptr);
  UriPtr next = text ? checked_uri(op->core->scope, text.get()) : nullptr;
  if (!next) {
    throw std::runtime_error("redirect " + scope_refusal(text ? text.get() : location));
  }
  // As browsers do: 303 turns into GET, and so do 301/302 after a POST; the body goes with it.
  if ((status == 303 && request.method != "HEAD") ||
      ((status == 301 || status == 302) && request.method == "POST")) {
    request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers,
                  [](const auto& h) { return lower(h.first).starts_with("content-"); });
  }
  // Credentials meant for one origin are not handed to another.
  if (!same_origin(request.uri.get(), next.get())) {
    std::erase_if(request.headers, [](const auto& h) {
      std::string l = lower(h.first);
      return l == "authorization" || l == "cookie" || l == "proxy-authorization";
    });
  }
  request.uri = std::move(next);
  --request.redirections_left;
  // The redirect's own body is of no use; closing it lets the connection go.
  g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
  start_send(std::move(op));
  return true;
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  platform::guard_callback("http", [&] {
    std::unique_ptr<SendOp> op(static_cast<SendOp*>(data));
    GErrorHolder error;
    GObjectPtr<GInputStream> stream(
        soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    auto& core = *op->core;
    if (!stream) {
      core.release(op->rid, op->request.get());
      bool cancelled = g_cancellable_is_cancelled(op->request->cancellable.get());
      op->reply.error(cancelled ? std::string(kCancelled) : std::string(error.message()));
      return;
    }
    if (!core.resources) {
      op->reply.error("the HTTP client has shut down");
      return;
    }
    SoupMessage* message = op->message.get();
    guint status = soup_message_get_status(message);
    try {
      if (follow_redirect(op, status, stream.get())) return;
    } catch (const std::exception& e) {
      core.release(op->rid, op->request.get());
      op->reply.error(e.what());
      return;
    }

    nlohmann::json headers = nlohmann::json::array();
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      headers.push_back({name, value});
    }
    auto body = std::make_shared<HttpBody>();
    body->stream = std::move(stream);
    body->window = op->request->window;
    body->token = bridge::new_page_key();
    core.release(op->rid, op->request.get());
    auto body_rid = core.resources->add(body);
    arm_expiry(op->core, body, body_rid);
    GChars url(g_uri_to_string(soup_message_get_uri(message)));
    const char* reason = soup_message_get_reason_phrase(message);
    op->reply.ok({{"status", status},
                  {"statusText", reason ? reason : ""},
                  {"url", url ? url.get() : ""},
                  {"headers", std::move(headers)},
                  {"rid", body_rid},
                  {"bodyUrl", std::string(config::kAppOrigin) + std::string(HttpProxy::kBodyPath) +
                                  std::to_string(body_rid) + "/" + body->token}});
  });
}

struct ReadOp {
  std::shared_ptr<HttpProxy::Core> core;
  std::shared_ptr<HttpBody> body;
  bridge::ResourceTable::Rid rid;
  bridge::Reply reply;
  std::vector<std::uint8_t> buffer;
};

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  platform::guard_callback("http", [&] {
    std::unique_ptr<ReadOp> op(static_cast<ReadOp*>(data));
    GErrorHolder error;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
    op->body->reading = false;
    if (n < 0) {
      op->core->release(op->rid, op->body.get());
      bool cancelled = g_cancellable_is_cancelled(op->body->cancellable.get());
      op->reply.error(cancelled ? std::string(kCancelled) : std::string(error.message()));
      return;
    }
    if (n == 0) {
      // The end: the body's resource goes with it.
      op->core->release(op->rid, op->body.get());
      const std::uint8_t end = 1;
      op->reply.ok_bytes({&end, 1});
      return;
    }
    if (op->core->resources && op->core->resources->get(op->rid) == op->body) {
      arm_expiry(op->core, op->body, op->rid);
    }
    op->buffer[static_cast<std::size_t>(n)] = 0;
    op->reply.ok_bytes({op->buffer.data(), static_cast<std::size_t>(n) + 1});
  });
}

}  // namespace

HttpProxy::HttpProxy(bridge::Scope scope, bridge::ResourceTable& resources,
                     std::chrono::milliseconds unread_body_timeout)
    : core_(std::make_shared<Core>(Core{std::move(scope), &resources, unread_body_timeout, {}})) {}

HttpProxy::~HttpProxy() {
  // Work still under way finishes later with an error and must not touch the table then.
  core_->resources = nullptr;
  if (core_->session_) soup_session_abort(core_->session_.get());
}

void HttpProxy::fetch(const bridge::Invocation& call, bridge::Reply& reply) {
  auto bad = [&](std::string_view key, std::string_view expected) {
    return bridge::ArgumentError("invalid args `clientConfig` for command `" + call.command +
                                 "`: `" + std::string(key) + "` " + std::string(expected));
  };
  auto it = call.args.is_object() ? call.args.find("clientConfig") : call.args.end();
  if (it == call.args.end() || !it->is_object()) {
    throw bridge::ArgumentError("invalid args `clientConfig` for command `" + call.command +
                                "`: expected an object");
  }
  const nlohmann::json& config = *it;

  auto request = std::make_shared<HttpRequest>();
  auto url = config.find("url");
  if (url == config.end() || !url->is_string()) throw bad("url", "must be a string");
  std::string url_text = url->get<std::string>();

  auto method = config.find("method");
  request->method = "GET";
  if (method != config.end() && !method->is_null()) {
    if (!method->is_string() || !is_token(method->get<std::string>())) {
      throw bad("method", "must be an HTTP method");
    }
    request->method = method->get<std::string>();
  }

  if (auto headers = config.find("headers"); headers != config.end() && !headers->is_null()) {
    if (!headers->is_array()) throw bad("headers", "must be a list of [name, value] pairs");
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        throw bad("headers", "must be a list of [name, value] pairs");
      }
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      if (!is_token(name) || !is_header_value(value)) {
        throw bad("headers", "holds an invalid header: " + name);
      }
      if (!is_framing_header(name)) request->headers.emplace_back(std::move(name), value);
    }
  }

  if (auto data = config.find("data"); data != config.end() && !data->is_null()) {
    if (!data->is_array()) throw bad("data", "must be a list of bytes or null");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data->size());
    for (const auto& byte : *data) {
      if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 ||
          byte.get<std::int64_t>() > 255) {
        throw bad("data", "must be a list of bytes or null");
      }
      bytes.push_back(static_cast<std::uint8_t>(byte.get<std::int64_t>()));
    }
    request->body = std::move(bytes);
  }

  if (auto max = config.find("maxRedirections"); max != config.end() && !max->is_null()) {
    if (!max->is_number_integer() || max->get<std::int64_t>() < 0) {
      throw bad("maxRedirections", "must be a whole number");
    }
    request->redirections_left =
        static_cast<int>(std::min<std::int64_t>(max->get<std::int64_t>(), 50));
  }

  // Checked before anything else happens: a refused URL causes no traffic at all.
  request->uri = checked_uri(core_->scope, url_text);
  if (!request->uri) {
    reply.error(scope_refusal(url_text));
    return;
  }
  reply.ok(core_->resources->add(std::move(request)));
}

void HttpProxy::fetch_send(const bridge::Invocation& call, bridge::Reply& reply) {
  auto rid = rid_arg(call);
  auto request = core_->resources->get_as<HttpRequest>(rid);
  if (!request) {
    reply.error(invalid_rid(rid));
    return;
  }
  if (request->sent) {
    reply.error("the request " + std::to_string(rid) + " was already sent");
    return;
  }
  request->sent = true;
  request->window = call.window_label;
  start_send(std::unique_ptr<SendOp>(new SendOp{core_, request, rid, std::move(reply), {}}));
}

void HttpProxy::fetch_read_body(const bridge::Invocation& call, bridge::Reply& reply) {
  auto rid = rid_arg(call);
  auto body = core_->resources->get_as<HttpBody>(rid);
  if (!body) {
    reply.error(invalid_rid(rid));
    return;
  }
  if (body->streamed) {
    reply.error("the body " + std::to_string(rid) + " is read through its body URL");
    return;
  }
  if (body->reading) {
    reply.error("a read of the body " + std::to_string(rid) + " is already under way");
    return;
  }
  body->reading = true;
  // The page is reading: no deadline while the network takes its time.
  body->disarm();
  auto* op = new ReadOp{core_, body, rid, std::move(reply), {}};
  op->buffer.resize(kChunkSize + 1);
  g_input_stream_read_async(body->stream.get(), op->buffer.data(), kChunkSize, G_PRIORITY_DEFAULT,
                            body->cancellable.get(), on_read, op);
}

GObjectPtr<GInputStream> HttpProxy::open_body(
    std::string_view path, const std::function<bool(std::string_view)>& is_requesting_window) {
  if (!path.starts_with(kBodyPath)) return {};
  path.remove_prefix(kBodyPath.size());
  auto slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash > 10) return {};
  std::uint64_t number = 0;
  for (char c : path.substr(0, slash)) {
    if (c < '0' || c > '9') return {};
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > UINT32_MAX || !core_->resources) return {};
  auto rid = static_cast<bridge::ResourceTable::Rid>(number);
  std::string_view token = path.substr(slash + 1);
  auto body = core_->resources->get_as<HttpBody>(rid);
  if (!body || body->streamed || body->reading || body->token.empty() ||
      token.size() != body->token.size() ||
      sodium_memcmp(token.data(), body->token.data(), token.size()) != 0 ||
      !is_requesting_window(body->window)) {
    return {};
  }
  body->streamed = true;
  body->disarm();
  std::weak_ptr<Core> core = core_;
  std::weak_ptr<HttpBody> weak = body;
  return GObjectPtr<GInputStream>(
      new_http_body_stream(body->stream.get(), body->cancellable.get(), [core, weak, rid] {
        auto c = core.lock();
        auto b = weak.lock();
        if (c && b) c->release(rid, b.get());
      }));
}

void HttpProxy::fetch_cancel(const bridge::Invocation& call, bridge::Reply& reply) {
  auto rid = rid_arg(call);
  // A request whose answer is already in has left the table: nothing is left to cancel.
  if (core_->resources->get_as<HttpRequest>(rid)) core_->resources->close(rid);
  reply.ok();
}

void HttpProxy::fetch_cancel_body(const bridge::Invocation& call, bridge::Reply& reply) {
  auto rid = rid_arg(call);
  if (core_->resources->get_as<HttpBody>(rid)) core_->resources->close(rid);
  reply.ok();
}

}  // namespace lumora
