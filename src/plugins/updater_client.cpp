#include "plugins/updater_client.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <utility>

#include "platform/callback_guard.hpp"
#include "platform/gobject_ptr.hpp"
#include "plugins/updater_install.hpp"

namespace lumora {

namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// Plain http(s) URLs only: the manifest names where the package comes from, and nothing else
// (no files, no other schemes) may be read that way.
UriPtr web_uri(const std::string& text) {
  UriPtr uri(g_uri_parse(text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return nullptr;
  std::string scheme = g_uri_get_scheme(uri.get());
  if (scheme != "http" && scheme != "https") return nullptr;
  return uri;
}

}  // namespace

struct UpdateClient::Core {
  UpdaterSettings settings;
  GObjectPtr<SoupSession> session;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  bool alive = true;
};

namespace {

using CorePtr = std::shared_ptr<UpdateClient::Core>;

// --- work on a worker thread, answered on the caller's main context ---

struct WorkerJob {
  CorePtr core;
  std::function<void()> work;  // throws on failure
  std::function<void(UpdateClient::Error)> done;
  UpdateClient::Error error;
};

void run_on_worker(CorePtr core, std::function<void()> work,
                   std::function<void(UpdateClient::Error)> done) {
  auto* job = new WorkerJob{std::move(core), std::move(work), std::move(done), std::nullopt};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        platform::guard_callback("updater", [result] {
          auto* job = static_cast<WorkerJob*>(g_task_get_task_data(G_TASK(result)));
          g_task_propagate_boolean(G_TASK(result), nullptr);
          if (job->core->alive) job->done(job->error);
        });
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<WorkerJob*>(data); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<WorkerJob*>(data);
    try {
      job->work();
    } catch (const std::exception& e) {
      job->error = e.what();
    } catch (...) {
      job->error = "the update failed";
    }
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

// --- what both requests share: the answer streams in chunks of a fixed size ---

// The send has finished: keeps the answer's stream and gives the operation back to go on with, or
// hands it to `failed` with the send error. Nothing to go on with once the client is gone.
template <typename Op, typename Failed>
std::unique_ptr<Op> sent_stream(GObject* source, GAsyncResult* result, std::unique_ptr<Op> op,
                                Failed failed) {
  GErrorHolder error;
  op->stream =
      GObjectPtr<GInputStream>(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
  if (!op->core->alive) return nullptr;
  if (!op->stream) {
    failed(std::move(op), std::string(error.message()));
    return nullptr;
  }
  return op;
}

// Reads the next chunk of the answer into the operation's buffer; `on_read` owns the operation.
template <typename Op>
void read_chunk(std::unique_ptr<Op> op, GAsyncReadyCallback on_read) {
  op->buffer.resize(UpdateClient::kChunkSize);
  GInputStream* stream = op->stream.get();
  void* buffer = op->buffer.data();
  std::size_t size = op->buffer.size();
  GCancellable* cancellable = op->core->cancellable.get();
  g_input_stream_read_async(stream, buffer, size, G_PRIORITY_DEFAULT, cancellable, on_read,
                            op.release());
}

// --- the manifest check ---

// The manifest is read in pieces up to a fixed size: an endless answer fails the check rather than
// filling the memory.
struct CheckOp {
  CorePtr core;
  std::function<void(std::optional<UpdateOffer>, UpdateClient::Error)> done;
  std::size_t index = 0;
  std::string last_error = "no update endpoint is configured";
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> stream;
  std::string body;
  std::vector<char> buffer;
};

void check_next(std::unique_ptr<CheckOp> op);

// This endpoint failed: on to the next one.
void check_failed(std::unique_ptr<CheckOp> op, std::string error) {
  op->last_error = std::move(error);
  op->stream = {};
  op->message = {};
  op->body.clear();
  ++op->index;
  check_next(std::move(op));
}

void on_manifest_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CheckOp> op(static_cast<CheckOp*>(data));
  platform::guard_callback("updater", [&] {
    GErrorHolder error;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
    if (!op->core->alive) return;
    if (n < 0) return check_failed(std::move(op), error.message());
    if (n > 0) {
      if (op->body.size() + static_cast<std::size_t>(n) > UpdateClient::kMaxManifestBytes) {
        return check_failed(std::move(op), "the updater response is larger than " +
                                               std::to_string(UpdateClient::kMaxManifestBytes) +
                                               " bytes");
      }
      op->body.append(op->buffer.data(), static_cast<std::size_t>(n));
      return read_chunk(std::move(op), on_manifest_read);
    }
    guint status = soup_message_get_status(op->message.get());
    try {
      auto& settings = op->core->settings;
      auto offer =
          read_update_manifest(status, op->body, settings.current_version, settings.target);
      op->done(std::move(offer), std::nullopt);
    } catch (const UpdaterError& e) {
      check_failed(std::move(op), e.what());
    }
  });
}

void on_manifest_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CheckOp> op(static_cast<CheckOp*>(data));
  platform::guard_callback("updater", [&] {
    op = sent_stream(source, result, std::move(op), check_failed);
    if (op) read_chunk(std::move(op), on_manifest_read);
  });
}

// Tries the endpoints in order until one gives an answer; the last failure is the one reported.
void check_next(std::unique_ptr<CheckOp> op) {
  auto& endpoints = op->core->settings.endpoints;
  while (op->index < endpoints.size()) {
    const std::string& endpoint = endpoints[op->index];
    UriPtr uri = web_uri(endpoint);
    if (uri) {
      op->message = GObjectPtr<SoupMessage>(soup_message_new_from_uri("GET", uri.get()));
      soup_message_headers_replace(soup_message_get_request_headers(op->message.get()), "Accept",
                                   "application/json");
      SoupSession* session = op->core->session.get();
      SoupMessage* message = op->message.get();
      GCancellable* cancellable = op->core->cancellable.get();
      soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, on_manifest_sent,
                              op.release());
      return;
    }
    op->last_error = "the update endpoint is not an http(s) URL: " + endpoint;
    ++op->index;
  }
  if (op->core->alive) op->done(std::nullopt, op->last_error);
}

// --- the package download ---

struct DownloadOp {
  CorePtr core;
  UpdateClient::EventSink on_event;
  std::function<void(UpdatePackage, UpdateClient::Error)> done;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> stream;
  UpdatePackage package;
  std::vector<std::uint8_t> buffer;
};

// Dropping the operation drops the half-written file and the response stream with it.
void fail(std::unique_ptr<DownloadOp> op, std::string text) {
  if (op->core->alive) op->done(nullptr, std::move(text));
}

std::string too_large(std::uint64_t limit) {
  return "the update package is larger than the limit of " + std::to_string(limit) + " bytes";
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DownloadOp> op(static_cast<DownloadOp*>(data));
  platform::guard_callback("updater", [&] {
    GErrorHolder error;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
    if (!op->core->alive) return;
    if (n < 0) {
      return fail(std::move(op), std::string("the update download failed: ") + error.message());
    }
    if (n == 0) {
      g_input_stream_close(op->stream.get(), nullptr, nullptr);
      op->on_event({{"event", "Finished"}});
      UpdatePackage package = std::move(op->package);
      op->done(std::move(package), std::nullopt);
      return;
    }
    // Counted as the bytes arrive: whatever the server declared, nothing past the limit is kept.
    std::uint64_t limit = op->core->settings.max_package_bytes;
    if (op->package->size() + static_cast<std::uint64_t>(n) > limit) {
      return fail(std::move(op), too_large(limit));
    }
    try {
      op->package->write({op->buffer.data(), static_cast<std::size_t>(n)});
    } catch (const std::exception& e) {
      return fail(std::move(op), std::string("the update download failed: ") + e.what());
    }
    op->on_event({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    read_chunk(std::move(op), on_read);
  });
}

void on_download_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DownloadOp> op(static_cast<DownloadOp*>(data));
  platform::guard_callback("updater", [&] {
    op = sent_stream(source, result, std::move(op), [](auto failed, std::string text) {
      fail(std::move(failed), "the update download failed: " + text);
    });
    if (!op) return;
    guint status = soup_message_get_status(op->message.get());
    if (status < 200 || status > 299) {
      return fail(std::move(op),
                  "the update download failed with status " + std::to_string(status));
    }
    SoupMessageHeaders* headers = soup_message_get_response_headers(op->message.get());
    nlohmann::json started_data = nlohmann::json::object();
    // The size is known only when the body is sent as is: a compressed body's length is not the
    // number of bytes the progress adds up. It is shown, never used to size anything; a declared
    // size past the limit ends the download at once.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        !soup_message_headers_get_one(headers, "Content-Encoding")) {
      goffset declared = soup_message_headers_get_content_length(headers);
      std::uint64_t limit = op->core->settings.max_package_bytes;
      if (declared < 0 || static_cast<std::uint64_t>(declared) > limit) {
        return fail(std::move(op), too_large(limit));
      }
      started_data["contentLength"] = declared;
    }
    op->on_event({{"event", "Started"}, {"data", std::move(started_data)}});
    read_chunk(std::move(op), on_read);
  });
}

}  // namespace

UpdateClient::UpdateClient(UpdaterSettings settings) : core_(std::make_shared<Core>()) {
  core_->settings = std::move(settings);
  core_->session = GObjectPtr<SoupSession>(soup_session_new_with_options(
      "timeout", 60, "user-agent", ("Lumora Chat/" + core_->settings.current_version).c_str(),
      nullptr));
}

UpdateClient::~UpdateClient() {
  core_->alive = false;
  g_cancellable_cancel(core_->cancellable.get());
  soup_session_abort(core_->session.get());
}

const UpdaterSettings& UpdateClient::settings() const {
  return core_->settings;
}

void UpdateClient::check(std::function<void(std::optional<UpdateOffer>, Error)> done) {
  auto op = std::make_unique<CheckOp>();
  op->core = core_;
  op->done = std::move(done);
  check_next(std::move(op));
}

void UpdateClient::download(const UpdateOffer& offer, EventSink on_event,
                            std::function<void(UpdatePackage, Error)> done) {
  UriPtr uri = web_uri(offer.url);
  if (!uri) {
    done(nullptr, "the update package URL is not an http(s) URL: " + offer.url);
    return;
  }
  UpdatePackage package;
  try {
    if (core_->settings.executable.empty()) {
      throw UpdaterError("the program's executable is unknown");
    }
    // Beside the executable, so the install is one rename on the same file system.
    package = std::make_shared<platform::StagedFile>(core_->settings.executable);
  } catch (const std::exception& e) {
    done(nullptr, std::string("the update download failed: ") + e.what());
    return;
  }
  auto op = std::unique_ptr<DownloadOp>(
      new DownloadOp{core_, std::move(on_event), std::move(done), {}, {}, std::move(package), {}});
  op->message = GObjectPtr<SoupMessage>(soup_message_new_from_uri("GET", uri.get()));
  // The bytes as signed: a transfer encoding the server picks must not change what is checked.
  soup_message_headers_replace(soup_message_get_request_headers(op->message.get()),
                               "Accept-Encoding", "identity");
  SoupSession* session = core_->session.get();
  SoupMessage* message = op->message.get();
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, core_->cancellable.get(),
                          on_download_sent, op.release());
}

void UpdateClient::verify(const UpdateOffer& offer, UpdatePackage package,
                          std::function<void(Error)> done) {
  auto work = [offer, package, key = core_->settings.pubkey,
               running = core_->settings.current_version, target = core_->settings.target] {
    verify_update_file(offer, package->path(), key, running, target);
  };
  run_on_worker(core_, std::move(work), std::move(done));
}

void UpdateClient::install(const UpdateOffer& offer, UpdatePackage package,
                           std::function<void(Error)> done) {
  auto work = [offer, package, key = core_->settings.pubkey,
               running = core_->settings.current_version, target = core_->settings.target] {
    install_update_file(offer, *package, key, running, target);
  };
  run_on_worker(core_, std::move(work), std::move(done));
}

void UpdateClient::download_and_install(const UpdateOffer& offer, EventSink on_event,
                                        std::function<void(Error)> done) {
  download(offer, std::move(on_event),
           [this, offer, done](UpdatePackage package, Error error) mutable {
             if (error) {
               done(std::move(error));
               return;
             }
             install(offer, std::move(package), std::move(done));
           });
}

}  // namespace lumora
