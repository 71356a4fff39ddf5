/*
 * Reads the "bytes" argument and puts it on the clipboard. An error text from set_png becomes the
 * call's error; otherwise the call resolves with null.
 */
#include "commands/copy_image_png.hpp"

#include "commands/byte_array_arg.hpp"

namespace lumora {

void copy_image_png(platform::ClipboardImage& clipboard, const bridge::Invocation& call,
                    bridge::Reply& reply) {
  const auto bytes = byte_array_arg(call, "bytes");
  if (auto error = clipboard.set_png(bytes)) {
    reply.error(std::move(*error));
  } else {
    reply.ok();
  }
}

}  // namespace lumora
