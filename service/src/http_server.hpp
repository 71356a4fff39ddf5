// The HTTP and WebSocket front of the service, on libsoup 3's server and the GLib main loop.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "admin_api.hpp"
#include "chat_api.hpp"
#include "chat_store.hpp"
#include "decode_pool.hpp"
#include "fault_injector.hpp"
#include "login_page.hpp"
#include "media_store.hpp"
#include "realtime_frame.hpp"
#include "realtime_hub.hpp"
#include "service_settings.hpp"

namespace lumora::service {

// Everything one running service owns, wired together.
struct ServiceParts {
  ServiceParts(Database& db, const ServiceSettings& settings, std::string media_dir);
  const ServiceSettings& settings;
  Clock clock;
  ServiceConfig config;
  TokenSigner signer;
  ChatStore store;
  MediaStore media;
  RealtimeHub hub;
  FaultInjector faults;
  ChatApi api;
  AdminApi admin;
  LoginPage login;
};

class HttpServer {
 public:
  // Upload bodies being received or decoded, and where their slots are held.
  struct UploadGate {
    int open;
    MediaStore& media;
  };
  // Each may hold a body as large as the largest picture until it is answered.
  static constexpr int kMaxOpenUploads = 8;

  explicit HttpServer(ServiceParts& parts);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool listen(const std::string& host, int port, std::string& error);
  int port() const { return port_; }
  void shutdown();

  // Answers a request without a socket (the transport-independent part of the server).
  HttpReply dispatch(const HttpRequest& req);

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                         gpointer self);
  static void on_early(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                       gpointer self);
  static void on_early_limit(SoupServer*, SoupServerMessage* msg, const char* path,
                             GHashTable* query, gpointer self);
  static void on_websocket_request(SoupServer*, SoupServerMessage* msg, const char* path,
                                   GHashTable* query, gpointer self);
  static void on_upgraded(SoupServerMessage* msg, gpointer self);
  static void on_websocket(SoupServerMessage* msg, SoupWebsocketConnection* conn, gpointer self);
  // JSON endpoints take far less than a picture upload.
  static constexpr std::int64_t kJsonBodyLimit = 256 * 1024;

  // Refuses (421, 413) before the body is read, or sets up its counted reading.
  bool screen(SoupServerMessage* msg, const char* path, GHashTable* query);
  bool known_host(const std::string& host) const;
  std::int64_t body_limit(const std::string& path) const;
  void respond(SoupServerMessage* msg, const HttpRequest& req, std::int64_t started_us,
               bool may_defer);
  void send_reply(SoupServerMessage* msg, const HttpRequest& req, const HttpReply& reply,
                  std::int64_t started_us);
  // Picture uploads are decoded off the main loop; false when req is not one to defer.
  bool start_upload(SoupServerMessage* msg, const HttpRequest& req, std::int64_t started_us);
  HttpReply serve_update_file(const std::string& rel);

  ServiceParts& parts_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::vector<std::string> hosts_;
  bool stopped_ = false;
  guint sweep_source_ = 0;
  DecodePool decoder_;
  std::shared_ptr<UploadGate> uploads_;
};

}  // namespace lumora::service
