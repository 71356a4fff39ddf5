#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

namespace {

// Items are found by their attributes alone, whatever schema name another tool stored them with.
const SecretSchema* item_schema() {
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
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint timer = 0;
  bool timed_out = false;
  GObjectPtr<SecretService> service;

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
  if (!running_) start_next();
}

namespace {

using RequestPtr = SecretServiceKeychain::Request*;

// The text for a failed step: a cancel we caused ourselves means the service did not answer.
std::string failure_text(RequestPtr request, GError* error) {
  if (request->timed_out) return "the Secret Service did not answer in time";
  return error ? error->message : "the Secret Service failed";
}

}  // namespace

void SecretServiceKeychain::start_next() {
  if (queue_.empty()) return;
  running_ = queue_.front();
  queue_.pop_front();
  Request* request = running_;
  request->timer = g_timeout_add(
      static_cast<guint>(timeout_.count()),
      [](gpointer data) -> gboolean {
        auto* timed = static_cast<Request*>(data);
        timed->timer = 0;
        timed->timed_out = true;
        g_cancellable_cancel(timed->cancellable.get());
        return G_SOURCE_REMOVE;
      },
      request);

  // A fresh proxy per request: a cached one keeps a session with a daemon that may have been
  // restarted since, and then fails every call.
  secret_service_open(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, request->cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* opened = static_cast<Request*>(data);
        GErrorHolder error;
        opened->service =
            GObjectPtr<SecretService>(secret_service_open_finish(result, error.out()));
        if (!opened->owner || !opened->service) {
          if (opened->owner) opened->fail(failure_text(opened, error ? *error.out() : nullptr));
          if (opened->owner) {
            opened->owner->finish(opened);
          } else {
            delete opened;
          }
          return;
        }
        std::unique_ptr<GHashTable, HashTableUnref> attributes(
            secret_attributes_build(item_schema(), "service", opened->owner->service_.c_str(),
                                    "account", opened->account.c_str(), nullptr));
        auto step_done = [](GObject* source, GAsyncResult* step, gpointer step_data) {
          auto* req = static_cast<Request*>(step_data);
          auto* service = SECRET_SERVICE(source);
          GErrorHolder step_error;
          if (req->kind == Request::Kind::Save) {
            bool stored = secret_service_store_finish(service, step, step_error.out());
            if (req->owner) {
              if (stored) {
                req->done(std::nullopt);
              } else {
                req->fail(failure_text(req, step_error ? *step_error.out() : nullptr));
              }
            }
          } else if (req->kind == Request::Kind::Remove) {
            // FALSE without an error: there was no such item, which counts as removed.
            secret_service_clear_finish(service, step, step_error.out());
            if (req->owner) {
              if (step_error) {
                req->fail(failure_text(req, *step_error.out()));
              } else {
                req->done(std::nullopt);
              }
            }
          } else {
            std::unique_ptr<SecretValue, SecretValueUnref> value(
                secret_service_lookup_finish(service, step, step_error.out()));
            if (req->owner) {
              if (step_error) {
                req->fail(failure_text(req, *step_error.out()));
              } else if (!value) {
                req->loaded(std::nullopt, std::nullopt);
              } else {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value.get(), &length);
                req->loaded(std::nullopt, std::string(bytes, length));
              }
            }
          }
          if (req->owner) {
            req->owner->finish(req);
          } else {
            delete req;
          }
        };
        switch (opened->kind) {
          case Request::Kind::Save: {
            std::unique_ptr<SecretValue, SecretValueUnref> secret(secret_value_new(
                opened->value.data(), static_cast<gssize>(opened->value.size()), "text/plain"));
            const std::string label = opened->owner->service_ + " (" + opened->account + ")";
            secret_service_store(opened->service.get(), item_schema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(),
                                 opened->cancellable.get(), step_done, opened);
            break;
          }
          case Request::Kind::Load:
            secret_service_lookup(opened->service.get(), item_schema(), attributes.get(),
                                  opened->cancellable.get(), step_done, opened);
            break;
          case Request::Kind::Remove:
            secret_service_clear(opened->service.get(), item_schema(), attributes.get(),
                                 opened->cancellable.get(), step_done, opened);
            break;
        }
      },
      request);
}

void SecretServiceKeychain::finish(Request* request) {
  if (request->timer) g_source_remove(request->timer);
  delete request;
  running_ = nullptr;
  start_next();
}

}  // namespace lumora::platform
