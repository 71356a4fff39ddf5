#pragma once
#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"
#include "platform/save_dialog.hpp"

namespace lumora {

// "save_image_dialog" {bytes, suggestedName}: asks where to save the picture and writes the bytes
// there unchanged. Answers true when saved, false when the user cancelled. The call answers
// later: the dialog stays open while the rest of the program runs on.
void save_image_dialog(platform::SaveDialog& dialog, GtkWindow* parent,
                       const bridge::Invocation& call, bridge::Reply& reply);

}  // namespace lumora
