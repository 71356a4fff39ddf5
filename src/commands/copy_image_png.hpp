#pragma once
#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"
#include "platform/clipboard_image.hpp"

namespace lumora {

// "copy_image_png" {bytes}: puts the PNG picture on the system clipboard.
void copy_image_png(platform::ClipboardImage& clipboard, const bridge::Invocation& call,
                    bridge::Reply& reply);

}  // namespace lumora
