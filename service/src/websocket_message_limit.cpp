/*
 * Caps the size of WebSocket messages arriving from a peer by watching the raw bytes as they are
 * read. WebsocketMessageMeter parses just enough of each frame header to learn the payload length,
 * skips the payload, and sums data frames into the message under way. The GObject input stream
 * defined here sits between the socket's stream and the library. It passes every successful read
 * through the meter and turns the meter's verdict into a G_IO_ERROR_MESSAGE_TOO_LARGE failure, on
 * both the blocking and the pollable read path.
 */
#include "websocket_message_limit.hpp"

#include <algorithm>

namespace lumora::service {

bool WebsocketMessageMeter::feed(const std::uint8_t* data, std::size_t len) {
  // Bytes alternate between header and payload: payload bytes are skipped in bulk, while header
  // bytes are collected one at a time until the header's full length is known.
  while (len > 0 && !over_) {
    if (payload_left_ > 0) {
      const std::size_t skip =
          static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, len));
      payload_left_ -= skip;
      data += skip;
      len -= skip;
      continue;
    }
    header_[header_have_++] = *data++;
    --len;
    // The second byte fixes the header length. For example, 0xFE has the mask bit set and length
    // code 126, giving 2 + 2 + 4 = 8 bytes; the largest header, 2 + 8 + 4, fits header_'s 14
    // bytes.
    if (header_have_ < 2) continue;
    const std::uint8_t short_len = header_[1] & 0x7f;
    const std::size_t ext = short_len == 126 ? 2 : short_len == 127 ? 8 : 0;
    const std::size_t mask = (header_[1] & 0x80) ? 4 : 0;
    if (header_have_ == 2 + ext + mask) frame_header_done();
  }
  return !over_;
}

void WebsocketMessageMeter::frame_header_done() {
  const std::uint8_t short_len = header_[1] & 0x7f;
  std::uint64_t payload = short_len;
  // Extended lengths are big-endian: code 126 reads two more bytes and code 127 reads eight.
  if (short_len == 126) payload = (std::uint64_t{header_[2]} << 8) | header_[3];
  if (short_len == 127) {
    payload = 0;
    for (int i = 2; i < 10; ++i) payload = (payload << 8) | header_[i];
  }
  header_have_ = 0;
  payload_left_ = payload;
  const std::uint8_t opcode = header_[0] & 0x0f;
  // Control frames still have their payload skipped through payload_left_, but they leave the
  // message total alone.
  if (opcode & 0x08) return;  // control frames stand alone and are small
  // A frame with an opcode starts a message; opcode 0 continues the one under way.
  message_ = opcode != 0 ? payload : message_ + std::min(payload, limit_ + 1);
  if (message_ > limit_) over_ = true;
}

namespace {

// parent must stay the first member, because the GInputStream and GObject pointers handed back by
// GIO are cast straight to this struct.
struct LimitedInput {
  GInputStream parent;
  GInputStream* base;
  GObject* owner;
  WebsocketMessageMeter* meter;
};
struct LimitedInputClass {
  GInputStreamClass parent_class;
};

void limited_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(LimitedInput, limited_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              limited_input_pollable_init))

LimitedInput* limited(gpointer p) {
  return reinterpret_cast<LimitedInput*>(p);
}

// Meters what was read; a read that makes the message too large fails instead.
gssize metered(LimitedInput* self, gssize got, void* buffer, GError** error) {
  // End of stream and read errors pass through without being metered.
  if (got <= 0) return got;
  if (!self->meter->feed(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(got))) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE,
                        "realtime message larger than allowed");
    return -1;
  }
  return got;
}

gssize limited_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                    GError** error) {
  LimitedInput* self = limited(stream);
  // Once the meter is over the limit, every later read fails without touching base.
  if (self->meter->over()) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "message too large");
    return -1;
  }
  return metered(self, g_input_stream_read(self->base, buffer, count, cancellable, error), buffer,
                 error);
}

gboolean limited_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  LimitedInput* self = limited(stream);
  // Closing the connection the stream came from closes the socket too.
  if (self->owner && G_IS_IO_STREAM(self->owner)) {
    return g_io_stream_close(G_IO_STREAM(self->owner), cancellable, error);
  }
  return g_input_stream_close(self->base, cancellable, error);
}

gboolean limited_can_poll(GPollableInputStream* stream) {
  return g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(limited(stream)->base));
}

gboolean limited_is_readable(GPollableInputStream* stream) {
  return g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(limited(stream)->base));
}

GSource* limited_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* base_source = g_pollable_input_stream_create_source(
      G_POLLABLE_INPUT_STREAM(limited(stream)->base), cancellable);
  // The new source fires when base is readable and holds its own reference to base_source, so the
  // local reference is dropped here.
  GSource* source = g_pollable_source_new_full(stream, base_source, cancellable);
  g_source_unref(base_source);
  return source;
}

gssize limited_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                                GError** error) {
  LimitedInput* self = limited(stream);
  if (self->meter->over()) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "message too large");
    return -1;
  }
  return metered(self,
                 g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(self->base),
                                                          buffer, count, nullptr, error),
                 buffer, error);
}

void limited_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = limited_can_poll;
  iface->is_readable = limited_is_readable;
  iface->create_source = limited_create_source;
  iface->read_nonblocking = limited_read_nonblocking;
}

void limited_input_finalize(GObject* object) {
  LimitedInput* self = limited(object);
  // The stream owns the meter and one reference each to base and owner, all taken in
  // websocket_limited_input.
  delete self->meter;
  g_clear_object(&self->base);
  g_clear_object(&self->owner);
  G_OBJECT_CLASS(limited_input_parent_class)->finalize(object);
}

void limited_input_class_init(LimitedInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = limited_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = limited_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = limited_close;
}

void limited_input_init(LimitedInput* self) {
  self->base = nullptr;
  self->owner = nullptr;
  self->meter = nullptr;
}

}  // namespace

GInputStream* websocket_limited_input(GInputStream* base, GObject* owner, std::uint64_t limit) {
  auto* self = limited(g_object_new(limited_input_get_type(), nullptr));
  self->base = G_INPUT_STREAM(g_object_ref(base));
  self->owner = owner ? G_OBJECT(g_object_ref(owner)) : nullptr;
  // Each wrapped stream gets its own meter, so the limit applies to one message at a time on one
  // connection.
  self->meter = new WebsocketMessageMeter(limit);
  return G_INPUT_STREAM(self);
}

}  // namespace lumora::service
