// The WebSocket library bounds each frame but not a message made of many frames: it keeps
// continuation frames until the final one, however many arrive. The socket's input stream is
// therefore read through a meter that follows the frame headers of what the peer sends and fails
// the read once the message being assembled outgrows the limit, before the library keeps it.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>

namespace lumora::service {

// Follows the frames of a peer-to-server WebSocket stream (RFC 6455, section 5.2) and sums the
// payloads of the data message under way (its first frame and continuations; control frames in
// between are not part of it).
class WebsocketMessageMeter {
 public:
  explicit WebsocketMessageMeter(std::uint64_t limit) : limit_(limit) {}
  // False once the message under way is larger than the limit; stays false.
  bool feed(const std::uint8_t* data, std::size_t len);
  bool over() const { return over_; }

 private:
  void frame_header_done();

  std::uint64_t limit_;
  std::uint8_t header_[14] = {};
  std::size_t header_have_ = 0;
  std::uint64_t payload_left_ = 0;
  std::uint64_t message_ = 0;
  bool over_ = false;
};

// An input stream over base (pollable, as the WebSocket library needs) that fails with
// G_IO_ERROR_MESSAGE_TOO_LARGE once a message outgrows limit. owner is kept alive with it (the
// stream base belongs to).
GInputStream* websocket_limited_input(GInputStream* base, GObject* owner, std::uint64_t limit);

}  // namespace lumora::service
