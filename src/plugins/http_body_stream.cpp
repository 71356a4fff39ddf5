#include "plugins/http_body_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/callback_guard.hpp"

namespace {

struct LumoraHttpBodyStream {
  GInputStream parent;
  GInputStream* network;
  GCancellable* cancellable;
  std::function<void()>* on_done;
  // The loader reads in small pieces; the network is read in large ones and the pieces are served
  // from what came in, which costs far less per byte. Read only when the loader asks and nothing is
  // left, so no more than one such block is ever held.
  std::vector<char>* ahead;
  gsize ahead_at;
  gsize ahead_end;
};

constexpr gsize kReadAhead = 128 * 1024;

struct LumoraHttpBodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(LumoraHttpBodyStream, lumora_http_body_stream, G_TYPE_INPUT_STREAM)

LumoraHttpBodyStream* self_of(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, lumora_http_body_stream_get_type(),
                                    LumoraHttpBodyStream);
}

void finish(LumoraHttpBodyStream* self) {
  std::function<void()>* done = std::exchange(self->on_done, nullptr);
  if (!done) return;
  lumora::platform::guard_callback("http body", [&] { (*done)(); });
  delete done;
}

// Closing a body that is not at its end makes the network stack skip the rest of it: never
// synchronously, and never under a read still in flight (its completion drops the last reference).
void close_network(LumoraHttpBodyStream* self) {
  GInputStream* s = self->network;
  if (!s || g_input_stream_is_closed(s) || g_input_stream_has_pending(s)) return;
  g_input_stream_close_async(s, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

// The state of one read: the loader's own cancellable reaches the network read through ours.
struct ReadState {
  GCancellable* theirs = nullptr;
  gulong handler = 0;
  void* buffer = nullptr;
  gsize count = 0;
};

// Copies what is read ahead into the loader's buffer.
gsize take_ahead(LumoraHttpBodyStream* self, void* buffer, gsize count) {
  gsize n = std::min(count, self->ahead_end - self->ahead_at);
  std::memcpy(buffer, self->ahead->data() + self->ahead_at, n);
  self->ahead_at += n;
  return n;
}

void cancel_ours(GCancellable*, gpointer ours) {
  g_cancellable_cancel(G_CANCELLABLE(ours));
}

void on_network_read(GObject* source, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  auto* self = self_of(g_task_get_source_object(task));
  auto* state = static_cast<ReadState*>(g_task_get_task_data(task));
  if (state->handler) g_cancellable_disconnect(state->theirs, std::exchange(state->handler, 0));
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n <= 0) finish(self);
  if (n < 0) {
    g_task_return_error(task, error);
  } else {
    self->ahead_at = 0;
    self->ahead_end = static_cast<gsize>(n);
    g_task_return_int(task, static_cast<gssize>(take_ahead(self, state->buffer, state->count)));
  }
  g_object_unref(task);
}

void read_async(GInputStream* stream, void* buffer, gsize count, int priority,
                GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  auto* self = self_of(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  if (g_cancellable_is_cancelled(self->cancellable)) {
    finish(self);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Request cancelled");
    g_object_unref(task);
    return;
  }
  if (self->ahead_at < self->ahead_end) {
    g_task_return_int(task, static_cast<gssize>(take_ahead(self, buffer, count)));
    g_object_unref(task);
    return;
  }
  auto* state = new ReadState{cancellable, 0, buffer, count};
  g_task_set_task_data(task, state, [](gpointer p) { delete static_cast<ReadState*>(p); });
  if (cancellable) {
    state->handler =
        g_cancellable_connect(cancellable, G_CALLBACK(cancel_ours), self->cancellable, nullptr);
  }
  if (!self->ahead) self->ahead = new std::vector<char>(kReadAhead);
  g_input_stream_read_async(self->network, self->ahead->data(), self->ahead->size(), priority,
                            self->cancellable, on_network_read, task);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// Only for a caller that reads synchronously; the loader reads asynchronously.
gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
               GError** error) {
  auto* self = self_of(stream);
  if (self->ahead_at < self->ahead_end) return static_cast<gssize>(take_ahead(self, buffer, count));
  gssize n = g_input_stream_read(self->network, buffer, count, cancellable, error);
  if (n <= 0) finish(self);
  return n;
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  auto* self = self_of(stream);
  finish(self);
  close_network(self);
  return TRUE;
}

// Closing never blocks, so it needs no worker thread (the default would close from one).
void close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                 gpointer data) {
  close_fn(stream, nullptr, nullptr);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean close_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void finalize(GObject* object) {
  auto* self = self_of(object);
  finish(self);
  close_network(self);
  g_clear_object(&self->network);
  g_clear_object(&self->cancellable);
  delete std::exchange(self->ahead, nullptr);
  G_OBJECT_CLASS(lumora_http_body_stream_parent_class)->finalize(object);
}

void lumora_http_body_stream_class_init(LumoraHttpBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = read_fn;
  input->read_async = read_async;
  input->read_finish = read_finish;
  input->close_fn = close_fn;
  input->close_async = close_async;
  input->close_finish = close_finish;
}

void lumora_http_body_stream_init(LumoraHttpBodyStream*) {}

}  // namespace

namespace lumora {

GInputStream* new_http_body_stream(GInputStream* network, GCancellable* cancellable,
                                   std::function<void()> on_done) {
  auto* self = self_of(g_object_new(lumora_http_body_stream_get_type(), nullptr));
  self->network = G_INPUT_STREAM(g_object_ref(network));
  self->cancellable = G_CANCELLABLE(g_object_ref(cancellable));
  self->on_done = new std::function<void()>(std::move(on_done));
  return G_INPUT_STREAM(self);
}

}  // namespace lumora
