/*
 * Stores, looks up and removes one secret per account in the Secret Service through libsecret's
 * asynchronous calls, one request at a time. Each call queues a heap Request. start_next takes the
 * front request, arms its timeout and opens a fresh service proxy. on_opened then issues the
 * store, lookup or clear, and on_step_done answers the caller and settles the request, which frees
 * it and starts the next. A timeout cancels the request's cancellable, so its callbacks still
 * arrive, with an error.
 */
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "platform/callback_guard.hpp"
#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

namespace {

// Items are found by their attributes alone, whatever schema name another tool stored them with.
const SecretSchema* item_schema() {
  // Items match on service and account only; SECRET_SCHEMA_DONT_MATCH_NAME leaves the schema name
  // out of matching. Being a function-local static, the returned pointer stays valid for the
  // program's life.
  static const SecretSchema schema = {"kr.lumora.desktopchat.Password",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

}  // namespace

struct SecretServiceKeychain::Request {
  enum class Kind { Save, Load, Remove };
  Request(Kind kind, std::string account, std::string value, Done done, Loaded loaded,
          SecretServiceKeychain* owner)
      : kind(kind),
        account(std::move(account)),
        value(std::move(value)),
        done(std::move(done)),
        loaded(std::move(loaded)),
        owner(owner) {}

  Kind kind;
  std::string account;
  std::string value;
  Done done;
  Loaded loaded;
  SecretServiceKeychain* owner = nullptr;
  // Each request has its own cancellable, so cancelling one on timeout or destruction leaves later
  // requests untouched.
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  // The timeout's source id, zeroed once it fired or was removed so it is never removed twice.
  guint timer = 0;
  // Set only by on_timeout, so failure_text can tell this cancel from an error of the service's
  // own.
  bool timed_out = false;
  GObjectPtr<SecretService> service;

  // Load requests answer through loaded and the others through done; only the callback matching
  // kind is set.
  void fail(std::string text) {
    if (kind == Kind::Load) {
      loaded(std::move(text), std::nullopt);
    } else {
      done(std::move(text));
    }
  }
};

SecretServiceKeychain::SecretServiceKeychain(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

SecretServiceKeychain::~SecretServiceKeychain() {
  // Queued requests have not started and no callback refers to them, so they are freed without any
  // answer.
  for (Request* request : queue_) delete request;
  queue_.clear();
  if (running_) {
    // Its callback still comes (cancelled) and frees it.
    running_->owner = nullptr;
    if (running_->timer) g_source_remove(running_->timer);
    running_->timer = 0;
    g_cancellable_cancel(running_->cancellable.get());
  }
}

void SecretServiceKeychain::save(const std::string& account, const std::string& value, Done done) {
  enqueue(new Request{Request::Kind::Save, account, value, std::move(done), {}, this});
}

void SecretServiceKeychain::load(const std::string& account, Loaded loaded) {
  enqueue(new Request{Request::Kind::Load, account, {}, {}, std::move(loaded), this});
}

void SecretServiceKeychain::remove(const std::string& account, Done done) {
  enqueue(new Request{Request::Kind::Remove, account, {}, std::move(done), {}, this});
}

void SecretServiceKeychain::enqueue(Request* request) {
  queue_.push_back(request);
  // Started only when idle; a running request starts the next itself when it finishes, which keeps
  // requests one at a time and in order.
  if (!running_) start_next();
}

namespace {

// The text for a failed step: a cancel we caused ourselves means the service did not answer.
std::string failure_text(const SecretServiceKeychain::Request& request, GErrorHolder& error) {
  if (request.timed_out) return "the Secret Service did not answer in time";
  return error ? error.message() : "the Secret Service failed";
}

}  // namespace

void SecretServiceKeychain::start_next() {
  if (queue_.empty()) return;
  running_ = queue_.front();
  queue_.pop_front();
  // One timer covers the open and the step together. With a 5000 ms timeout, an open that takes
  // 4000 ms leaves 1000 ms for the lookup.
  running_->timer = g_timeout_add(static_cast<guint>(timeout_.count()), on_timeout, running_);
  // A fresh proxy per request: a cached one keeps a session with a daemon that may have been
  // restarted since, and then fails every call.
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE,
                      running_->cancellable.get(), on_opened, running_);
}

int SecretServiceKeychain::on_timeout(void* data) {
  return platform::guard_callback("keychain", G_SOURCE_REMOVE, [&]() -> int {
    auto* request = static_cast<Request*>(data);
    request->timer = 0;
    request->timed_out = true;
    g_cancellable_cancel(request->cancellable.get());
    // A one-shot source; timer was already zeroed, so finish will not remove it again.
    return G_SOURCE_REMOVE;
  });
}

void SecretServiceKeychain::on_opened(GObject*, GAsyncResult* result, void* data) {
  platform::guard_callback("keychain", [&] {
    auto* request = static_cast<Request*>(data);
    GErrorHolder error;
    request->service = GObjectPtr<SecretService>(secret_service_open_finish(result, error.out()));
    // The keychain went away while the proxy was opening, so nothing is reported.
    if (!request->owner) return settle(request);
    if (!request->service) {
      request->fail(failure_text(*request, error));
      return settle(request);
    }
    std::unique_ptr<GHashTable, HashTableUnref> attributes(
        secret_attributes_build(item_schema(), "service", request->owner->service_.c_str(),
                                "account", request->account.c_str(), nullptr));
    SecretService* service = request->service.get();
    GCancellable* cancellable = request->cancellable.get();
    switch (request->kind) {
      case Request::Kind::Save: {
        std::unique_ptr<SecretValue, SecretValueUnref> secret(secret_value_new(
            request->value.data(), static_cast<gssize>(request->value.size()), "text/plain"));
        // For service "svc" and account "a" the label is "svc (a)".
        const std::string label = request->owner->service_ + " (" + request->account + ")";
        secret_service_store(service, item_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                             label.c_str(), secret.get(), cancellable, on_step_done, request);
        break;
      }
      case Request::Kind::Load:
        secret_service_lookup(service, item_schema(), attributes.get(), cancellable, on_step_done,
                              request);
        break;
      case Request::Kind::Remove:
        secret_service_clear(service, item_schema(), attributes.get(), cancellable, on_step_done,
                             request);
        break;
    }
  });
}

void SecretServiceKeychain::on_step_done(GObject* source, GAsyncResult* result, void* data) {
  platform::guard_callback("keychain", [&] {
    auto* request = static_cast<Request*>(data);
    auto* service = SECRET_SERVICE(source);
    GErrorHolder error;
    switch (request->kind) {
      case Request::Kind::Save: {
        const bool stored = secret_service_store_finish(service, result, error.out());
        // The finish call runs even for a detached request, taking the result before the request
        // is freed.
        if (!request->owner) break;
        if (stored) {
          request->done(std::nullopt);
        } else {
          request->fail(failure_text(*request, error));
        }
        break;
      }
      case Request::Kind::Remove:
        // FALSE without an error: there was no such item, which counts as removed.
        secret_service_clear_finish(service, result, error.out());
        if (!request->owner) break;
        if (error) {
          request->fail(failure_text(*request, error));
        } else {
          request->done(std::nullopt);
        }
        break;
      case Request::Kind::Load: {
        std::unique_ptr<SecretValue, SecretValueUnref> value(
            secret_service_lookup_finish(service, result, error.out()));
        if (!request->owner) break;
        if (error) {
          request->fail(failure_text(*request, error));
        } else if (!value) {
          request->loaded(std::nullopt, std::nullopt);
        } else {
          gsize length = 0;
          const gchar* bytes = secret_value_get(value.get(), &length);
          request->loaded(std::nullopt, std::string(bytes, length));
        }
        break;
      }
    }
    // Each branch reaches this after answering (or, when detached, without answering), so the
    // request is freed here.
    settle(request);
  });
}

// Frees the request, and starts the next one while its keychain still exists.
void SecretServiceKeychain::settle(Request* request) {
  // A set owner means the keychain still exists and can start its next request.
  if (request->owner) {
    request->owner->finish(request);
  } else {
    delete request;
  }
}

void SecretServiceKeychain::finish(Request* request) {
  // Removing the timer first keeps on_timeout from running with a freed request.
  if (request->timer) g_source_remove(request->timer);
  delete request;
  running_ = nullptr;
  // The next queued request starts from inside this callback.
  start_next();
}

}  // namespace lumora::platform
