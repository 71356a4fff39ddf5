/*
 * Lets a second launch hand its arguments and working directory to the copy already running, over
 * a Unix stream socket of the same user. deliver_launch_message checks the socket file, connects,
 * sends one JSON line, shuts down its sending side and waits for an "ok" reply, each wait limited
 * to three seconds. LaunchListener::listen binds the socket under a private umask and runs a
 * GSocketService. Each connection from the same user is read asynchronously into a Reading record
 * until end of stream, then decoded, acknowledged and handed to the handler. The sender's
 * half-close ends that read, so the reply can only follow it.
 */
#include "platform/single_instance_socket.hpp"

#include <gio/gunixsocketaddress.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/callback_guard.hpp"

namespace lumora::platform {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr int kTimeoutMs = 3000;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits up to kTimeoutMs; an EINTR restarts the full wait. False on timeout or poll error.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, kTimeoutMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// The socket file must be a socket owned by this user; anything else is not ours to talk to.
bool owned_socket(const std::filesystem::path& path, bool& exists) {
  struct stat st {};
  exists = ::lstat(path.c_str(), &st) == 0;
  return exists && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

std::string encode_launch_message(const LaunchMessage& message) {
  return nlohmann::json{{"args", message.args}, {"cwd", message.cwd}}.dump() + "\n";
}

// Any parse error, missing key or wrong type gives nullopt.
std::optional<LaunchMessage> decode_launch_message(std::string_view text) {
  try {
    auto json = nlohmann::json::parse(text);
    LaunchMessage message;
    message.args = json.at("args").get<std::vector<std::string>>();
    message.cwd = json.at("cwd").get<std::string>();
    return message;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

DeliveryResult deliver_launch_message(const std::filesystem::path& path,
                                      const LaunchMessage& message, std::string& error) {
  bool exists = false;
  if (!owned_socket(path, exists)) {
    if (!exists) return DeliveryResult::NoInstance;
    error = "refusing " + path.string() + ": not a socket of this user";
    return DeliveryResult::Failed;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL, hence the greater-or-equal test.
  if (path.native().size() >= sizeof addr.sun_path) {
    error = "socket path too long";
    return DeliveryResult::Failed;
  }
  std::strcpy(addr.sun_path, path.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    error = std::strerror(errno);
    return DeliveryResult::Failed;
  }
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A socket file with no listener behind it, or one removed meanwhile, means no instance rather
    // than an error.
    if (errno == ECONNREFUSED || errno == ENOENT) return DeliveryResult::NoInstance;
    error = std::strerror(errno);
    return DeliveryResult::Failed;
  }
  std::string data = encode_launch_message(message);
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (!wait_for(fd.get(), POLLOUT)) {
      error = "timed out sending to the running copy";
      return DeliveryResult::Failed;
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(fd.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(errno);
      return DeliveryResult::Failed;
    }
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  // The running copy acknowledges once it has the whole message.
  char ack[8] = {};
  // The reply must start with the two bytes "ok"; the listener sends "ok\n".
  if (!wait_for(fd.get(), POLLIN) || ::recv(fd.get(), ack, sizeof ack, 0) < 2 ||
      std::strncmp(ack, "ok", 2) != 0) {
    error = "the running copy did not acknowledge";
    return DeliveryResult::Failed;
  }
  return DeliveryResult::Delivered;
}

LaunchListener::LaunchListener(std::filesystem::path path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)), service_(g_socket_service_new()) {}

LaunchListener::~LaunchListener() {
  // Disconnecting first keeps any later incoming signal from reaching this object; the file is
  // unlinked only if it is still this user's socket.
  if (service_) {
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }
  bool exists = false;
  if (owned_socket(path_, exists)) ::unlink(path_.c_str());
}

std::unique_ptr<LaunchListener> LaunchListener::listen(const std::filesystem::path& path,
                                                       Handler handler, std::string& error) {
  bool exists = false;
  // This user's socket is removed so the bind can succeed; anything else at the path is refused.
  if (owned_socket(path, exists)) {
    ::unlink(path.c_str());  // stale: nobody answered on it
  } else if (exists) {
    error = "refusing " + path.string() + ": not a socket of this user";
    return nullptr;
  }
  std::unique_ptr<LaunchListener> listener(new LaunchListener(path, std::move(handler)));
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
  GErrorHolder gerror;
  // Mask 077 during the bind so the socket file gets no group or other access; restored right
  // after.
  mode_t old_mask = ::umask(077);
  gboolean ok = g_socket_listener_add_address(
      G_SOCKET_LISTENER(listener->service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, gerror.out());
  ::umask(old_mask);
  if (!ok) {
    error = gerror.message();
    // With the path cleared, the destructor's check finds nothing and unlinks no file.
    listener->path_.clear();  // not ours: leave it alone
    return nullptr;
  }
  g_signal_connect(listener->service_.get(), "incoming", G_CALLBACK(on_incoming), listener.get());
  g_socket_service_start(listener->service_.get());
  return listener;
}

namespace {

// Per-connection state from on_incoming until finish: a connection reference, the listener's
// handler, bytes so far and the read buffer.
struct Reading {
  GSocketConnection* connection;
  LaunchListener::Handler* handler;
  std::string data;
  char buffer[4096];
};

// Acknowledges only after a clean end of stream and a decodable message, and writes the reply
// before the handler runs; every path closes and releases the connection and frees the record.
void finish(Reading* r, bool ok) {
  if (ok) {
    if (auto message = decode_launch_message(r->data)) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(r->connection));
      g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
      (*r->handler)(std::move(*message));
    }
  }
  g_io_stream_close(G_IO_STREAM(r->connection), nullptr, nullptr);
  g_object_unref(r->connection);
  delete r;
}

void read_more(Reading* r);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  platform::guard_callback("single-instance", [&] {
    auto* r = static_cast<Reading*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    // A read error drops the connection without reply; zero bytes is the sender's half-close.
    if (n < 0) return finish(r, false);
    if (n == 0) return finish(r, true);
    r->data.append(r->buffer, static_cast<std::size_t>(n));
    // Over 64 KiB the connection is dropped unacknowledged, so the sender reports failure.
    if (r->data.size() > kMaxMessage) return finish(r, false);
    read_more(r);
  });
}

void read_more(Reading* r) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(r->connection));
  g_input_stream_read_async(in, r->buffer, sizeof r->buffer, G_PRIORITY_DEFAULT, nullptr, on_read,
                            r);
}

}  // namespace

gboolean LaunchListener::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer self) {
  return platform::guard_callback("single-instance", TRUE, [&]() -> gboolean {
    auto* listener = static_cast<LaunchListener*>(self);
    GSocket* socket = g_socket_connection_get_socket(connection);
    GCredentials* credentials = g_socket_get_credentials(socket, nullptr);
    // A missing credential or another uid drops the connection.
    bool same_user = credentials && g_credentials_get_unix_user(credentials, nullptr) == ::getuid();
    if (credentials) g_object_unref(credentials);
    if (!same_user) return TRUE;  // dropped: the connection closes
    auto* reading =
        new Reading{G_SOCKET_CONNECTION(g_object_ref(connection)), &listener->handler_, {}, {}};
    read_more(reading);
    return TRUE;
  });
}

}  // namespace lumora::platform
